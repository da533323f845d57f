#include "native/host/process_runner.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace wendrix::host {

Result<pid_t> start_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  // glibc's posix_spawnp reports a failed exec (missing program, no
  // permission) as its own result, so a start failure never looks like an
  // exit status.
  if (const int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ); rc != 0) {
    return Result<pid_t>::failure(std::generic_category().message(rc));
  }
  return pid;
}

int exit_status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return 128;
}

Result<int> run_program_and_wait(const std::vector<std::string>& argv) {
  const auto started = start_program(argv);
  if (!started.ok()) return Result<int>::failure(started.failure_text());
  int status = 0;
  while (waitpid(started.value(), &status, 0) < 0) {
    if (errno != EINTR) return Result<int>::failure(std::generic_category().message(errno));
  }
  return exit_status_of(status);
}

}  // namespace wendrix::host
