// Runs the real wendrix-server binary for black-box tests: on 127.0.0.1, port 0, with the
// given database, collecting its standard output and error. The process is stopped (SIGTERM,
// then waited for) when the object goes away.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace wendrix::server::testing {

class ServerProcess {
 public:
  // `args` come after the binary's name and "--listen 127.0.0.1:0" (unless they hold their own
  // --listen). `env` adds NAME=VALUE
  // pairs; WENDRIX_SERVER_KEY is removed from the inherited environment unless given here.
  // Waits (at most 20 s) until the server prints its listening line or exits.
  explicit ServerProcess(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // The port from the listening line; 0 when the server did not start.
  int port() const { return port_; }

  // Stops the server with SIGTERM and waits (at most 20 s) for it; returns its exit status,
  // -1 when a signal ended it, kIgnoredStop when it had to be killed. Output is complete
  // afterwards.
  int stop();
  static constexpr int kIgnoredStop = -2;

  std::string stdout_text() const;
  std::string stderr_text() const;

 private:
  void read_output(int out_fd, int err_fd);

  pid_t pid_ = -1;
  int port_ = 0;
  std::optional<int> exit_status_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string stdout_;
  std::string stderr_;
  bool output_closed_ = false;
};

}  // namespace wendrix::server::testing
