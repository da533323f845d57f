// Runs the real `wendrix serve --port 0` for black-box tests and reads the
// address it prints (a loopback address of its own and a free port). The child runs in
// isolated_environment(root): settings and credentials stay inside the test's own directories.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "native/tests/isolated_environment.h"

namespace wendrix::testing {

class ServeProcess {
 public:
  // `root` holds the data directory ("data") and the configuration ("config").
  // `wrapper`, when given, runs in front of the binary (its arguments follow):
  // {"unshare", "-n", …} starts it in a namespace of its own. Variables in `env` win
  // over the isolated ones.
  explicit ServeProcess(const std::filesystem::path& root, std::map<std::string, std::string> env = {},
                        std::vector<std::string> wrapper = {}) {
    env.try_emplace("WENDRIX_SERVER_URL", "http://127.0.0.1:9");  // nothing listens there
    for (auto& [k, v] : isolated_environment(root)) env.try_emplace(k, v);
    std::vector<std::string> vars;
    for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = wrapper;
    for (const char* a : {WENDRIX_BINARY, "serve", "--port", "0", "--data-dir"}) args.emplace_back(a);
    args.push_back((root / "data").string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execvpe(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(out[1]);
    FILE* in = fdopen(out[0], "r");
    char line[512] = {};
    if (in && std::fgets(line, sizeof line, in)) {
      std::smatch m;
      const std::string text(line);
      if (std::regex_search(text, m, std::regex(R"(http://(127\.\d+\.\d+\.\d+):(\d+)/\?token=([A-Za-z0-9_-]+))"))) {
        host_ = m[1];
        port_ = std::stoi(m[2]);
        token_ = m[3];
      }
    }
    if (in) std::fclose(in);
  }
  ~ServeProcess() { stop(); }

  // Sends SIGTERM and waits up to `limit` for the exit; returns the exit status,
  // or -1 when the process had to be killed.
  int stop(std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status_ = -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    return status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The loopback address it listens on, as printed ("127.38.201.7").
  const std::string& host() const { return host_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& token() const { return token_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int status_ = -1;
  std::string host_;
  std::string token_;
};

}  // namespace wendrix::testing
