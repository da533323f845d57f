/*
 * Keeps one instance per user with an exclusive flock on a lock file, and otherwise passes a
 * reopen request to the holder over a Unix stream socket. claim checks the directory, then tries
 * the lock without waiting: the winner removes any stale socket and listens, the loser writes the
 * request, retrying every 100 ms for up to ten seconds. The object owns both descriptors; listen
 * adds a GLib watch that checks each caller's uid and runs the callback on an exact request.
 */
#include "native/platform/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace wendrix::platform {
namespace {

// The whole request; listen accepts only a read of exactly these bytes.
constexpr std::string_view kReopen = "reopen\n";
// A running instance may still be setting up its socket.
constexpr auto kAnswerWait = std::chrono::seconds(10);

// Reads errno when called, so it must be built before any call that may change errno.
std::runtime_error system_error(const std::string& what) { return std::runtime_error(what + ": " + std::strerror(errno)); }

// The directory exists, is a directory (not a link), is ours and closed to others.
void ensure_private_dir(const std::filesystem::path& dir) {
  // EEXIST is accepted because a directory from an earlier run is fine; the checks below decide
  // whether it is usable.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw system_error("Cannot create " + dir.string());
  struct stat st {};
  // lstat, not stat, so a symbolic link is seen as itself and fails S_ISDIR instead of being
  // followed.
  if (lstat(dir.c_str(), &st) != 0) throw system_error("Cannot read " + dir.string());
  // Any group or other bit fails: mode 0755 gives 0755 & 077 = 055, not zero.
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
    throw std::runtime_error(dir.string() + " is not a private directory of this user; remove it and start again");
  }
}

sockaddr_un socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL from the zeroed struct, so a path of exactly
  // sizeof(sun_path) characters is already too long.
  if (path.string().size() >= sizeof(address.sun_path)) {
    throw std::runtime_error("The runtime directory's path is too long for a socket: " + path.string());
  }
  std::memcpy(address.sun_path, path.c_str(), path.string().size());
  return address;
}

// True only when a connection was made and the full request went out in one write; a refused
// connection gives false, so claim retries.
bool tell_running_instance(const std::filesystem::path& socket_path) {
  const sockaddr_un address = socket_address(socket_path);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw system_error("Cannot create a socket");
  const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  const bool sent = connected && write(fd, kReopen.data(), kReopen.size()) == static_cast<ssize_t>(kReopen.size());
  close(fd);
  return sent;
}

}  // namespace

std::filesystem::path SingleInstance::default_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return std::filesystem::path(runtime) / "app.wendrix.client";
  return std::filesystem::path("/tmp") / ("app.wendrix.client-" + std::to_string(getuid()));
}

std::unique_ptr<SingleInstance> SingleInstance::claim(const std::filesystem::path& dir) {
  ensure_private_dir(dir);
  const auto lock_path = dir / "instance.lock";
  const auto socket_path = dir / "instance.sock";
  const int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) throw system_error("Cannot open " + lock_path.string());

  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK; any other error is a real failure.
  if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved because close may change errno, which system_error reads.
    const int lock_error = errno;
    close(lock_fd);
    errno = lock_error;
    if (lock_error != EWOULDBLOCK) throw system_error("Cannot lock " + lock_path.string());
    // The holder may have the lock but not yet its socket, so tries repeat every 100 ms, about a
    // hundred before the deadline.
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
    while (!tell_running_instance(socket_path)) {
      if (std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error("Wendrix is already running but does not answer at " + socket_path.string());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
  }

  // The lock is ours: any socket left is a dead instance's.
  unlink(socket_path.c_str());
  const sockaddr_un address = socket_address(socket_path);
  // SOCK_NONBLOCK lets listen's accept loop end once no connection waits, instead of blocking the
  // main loop.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 8) != 0) {
    // Built before any close, so errno still holds the failing call's cause.
    const auto error = system_error("Cannot listen on " + socket_path.string());
    if (fd >= 0) close(fd);
    close(lock_fd);
    throw error;
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, fd, socket_path));
}

SingleInstance::SingleInstance(int lock_fd, int socket_fd, std::filesystem::path socket_path)
    : lock_fd_(lock_fd), socket_fd_(socket_fd), socket_path_(std::move(socket_path)) {}

// The watch goes first because its callback uses this object.
SingleInstance::~SingleInstance() {
  if (watch_) g_source_remove(watch_);
  unlink(socket_path_.c_str());
  close(socket_fd_);
  close(lock_fd_);  // releases the lock
}

void SingleInstance::listen(std::function<void()> on_reopen) {
  on_reopen_ = std::move(on_reopen);
  watch_ = g_unix_fd_add(
      socket_fd_, G_IO_IN,
      [](gint fd, GIOCondition, gpointer data) -> gboolean {
        auto* self = static_cast<SingleInstance*>(data);
        // Loops until accept4 fails, which on this non-blocking socket includes no caller waiting,
        // so one wakeup drains every queued connection.
        for (;;) {
          const int peer = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
          if (peer < 0) break;
          ucred credentials{};
          socklen_t size = sizeof(credentials);
          // A failed credential query counts as another user; such callers are closed unread.
          const bool same_user =
              getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == getuid();
          // The caller writes its request right after connecting; wait briefly for it.
          timeval timeout{0, 200000};
          // The 200 ms timeout bounds how long a silent caller holds the main loop in the read
          // below.
          setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
          // Larger than the request, so a longer message reads more than seven bytes and fails the
          // match instead of passing on its prefix.
          char buffer[16];
          const ssize_t n = same_user ? read(peer, buffer, sizeof(buffer)) : -1;
          close(peer);
          // "reopen" without its newline gives n = 6 and is ignored.
          if (n == static_cast<ssize_t>(kReopen.size()) && std::string_view(buffer, n) == kReopen) self->on_reopen_();
        }
        return G_SOURCE_CONTINUE;
      },
      this);
}

}  // namespace wendrix::platform
