// One desktop host per user session. The first `wendrix` holds a lock file
// and listens on a Unix socket beside it; a later start finds the lock held,
// asks the running one to reopen (show its panel) through the socket, and
// ends. Both live in the user's runtime directory
// ($XDG_RUNTIME_DIR/app.wendrix.client, else /tmp/app.wendrix.client-UID),
// which must be the user's own and closed to others; the socket also checks
// that each caller runs as the same user.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

namespace wendrix::platform {

class SingleInstance {
 public:
  // The runtime directory described above (not created).
  static std::filesystem::path default_dir();

  // The running instance's claim, or nullptr when another instance runs and
  // was asked to reopen (this process should then end with status 0).
  // Throws std::runtime_error with a clear text when neither works (an unsafe
  // directory, a running instance that does not answer).
  static std::unique_ptr<SingleInstance> claim(const std::filesystem::path& dir);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Calls `on_reopen` on the GLib main loop for every reopen request.
  void listen(std::function<void()> on_reopen);

 private:
  SingleInstance(int lock_fd, int socket_fd, std::filesystem::path socket_path);

  int lock_fd_;
  int socket_fd_;
  std::filesystem::path socket_path_;
  unsigned watch_ = 0;
  std::function<void()> on_reopen_;
};

}  // namespace wendrix::platform
