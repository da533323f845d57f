/*
 * Runs the server binary as a child process with the given arguments and environment, and collects
 * its stdout and stderr through pipes on a reader thread. The constructor waits on changed_ until
 * stdout shows the loopback listening line, then reads the port from it; the reader thread appends
 * output under mutex_ and wakes that wait. stop() sends SIGTERM, then SIGKILL after a time-out,
 * and records the exit status once. The destructor calls it, so every child is reaped.
 */
#include "server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <stdexcept>

extern char** environ;

namespace wendrix::server::testing {
namespace {

// The first bounds the wait for the listening line; the second bounds the wait after SIGTERM.
constexpr auto kStartTimeout = std::chrono::seconds(20);
constexpr auto kStopTimeout = std::chrono::seconds(20);

}  // namespace

ServerProcess::ServerProcess(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env) {
  std::vector<std::string> argv_text = {WENDRIX_SERVER_BINARY};
  // Without a caller's --listen, the server binds loopback port 0, so the system picks a free
  // port.
  if (std::find(args.begin(), args.end(), "--listen") == args.end()) {
    argv_text.insert(argv_text.end(), {"--listen", "127.0.0.1:0"});
  }
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text;
  // Drops any inherited server key, so only the env argument can set one.
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("WENDRIX_SERVER_KEY=")) continue;
    env_text.emplace_back(*e);
  }
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  // Built before fork: the child may only make async-signal-safe calls.
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2];
  int err[2];
  // O_CLOEXEC keeps pipe ends out of the executed server. dup2 clears that flag on descriptors 1
  // and 2, so only those survive execve.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Taken before fork so the child can tell whether its parent died before prctl took effect.
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Dies with the test process, even when that one crashes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent is already gone, the death signal will never come, so the child exits instead
    // of running orphaned.
    if (getppid() != parent) _exit(127);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    // execve returns only on failure, and status 127 reports it.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // Closing the parent's write ends lets the reader see end-of-file once the child exits.
  close(out[1]);
  close(err[1]);
  reader_ = std::thread([this, out_fd = out[0], err_fd = err[0]] { read_output(out_fd, err_fd); });

  static const std::regex listening(R"(wendrix-server listening on http://127\.0\.0\.1:(\d+)\n)");
  std::unique_lock lock(mutex_);
  std::smatch match;
  // The wait ends on a match, on both pipes closing (the server exited), or on the time-out; in
  // the last two cases port_ stays 0.
  changed_.wait_for(lock, kStartTimeout, [&] { return output_closed_ || std::regex_search(stdout_, match, listening); });
  if (std::regex_search(stdout_, match, listening)) port_ = std::stoi(match[1].str());
}

ServerProcess::~ServerProcess() { stop(); }

void ServerProcess::read_output(int out_fd, int err_fd) {
  // A descriptor is set to -1 once closed, so poll ignores it and the loop skips it.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_count = 2;
  char buf[4096];
  while (open_count > 0) {
    // A failed poll, such as one interrupted by a signal, is simply retried.
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      // Both end-of-file and a read error close that stream. output_closed_ is set only after both
      // streams are closed.
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      std::lock_guard lock(mutex_);
      (i == 0 ? stdout_ : stderr_).append(buf, static_cast<std::size_t>(n));
      changed_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  output_closed_ = true;
  changed_.notify_all();
}

int ServerProcess::stop() {
  // exit_status_ makes repeated calls, including the destructor's, return the first result.
  if (!exit_status_) {
    kill(pid_, SIGTERM);
    int status = 0;
    pid_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
    // Checks every 5 ms until the child exits or kStopTimeout passes.
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done == pid_) {
      // A death by signal is reported as -1.
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
      kill(pid_, SIGKILL);  // it ignored SIGTERM
      waitpid(pid_, &status, 0);
      exit_status_ = kIgnoredStop;
    }
    // The child has exited, so both pipes reach end-of-file and the join cannot block on them.
    if (reader_.joinable()) reader_.join();
  }
  return *exit_status_;
}

std::string ServerProcess::stdout_text() const {
  // Returns a copy under the lock because the reader thread may still be appending.
  std::lock_guard lock(mutex_);
  return stdout_;
}

std::string ServerProcess::stderr_text() const {
  std::lock_guard lock(mutex_);
  return stderr_;
}

}  // namespace wendrix::server::testing
