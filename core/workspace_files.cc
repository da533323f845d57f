/*
 * Finds, opens and starts the workspace kept in a data directory. The directory is chosen from an
 * argument, then environment variables, and is created when missing. A shared flock on
 * "in-use.lock" is taken before anything opens and lasts as long as the returned OpenWorkspace.
 * After that the database, credential store, settings, sessions, API client, network status, clock
 * and loop timers are built in dependency order and handed to the WorkspaceStore. bootstrap then
 * runs while an exclusive flock on "startup.lock" is held, so concurrent first starts take turns.
 * A credential store that fails to open is replaced by one whose every access throws the original
 * reason.
 */
#include "core/workspace_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "core/system_language.h"

namespace wendrix {
namespace {

// Stands in for a credential store that could not be opened: every access
// fails with the reason, so start-up reports it instead of making a new key.
class UnavailableCredentialStore final : public CredentialStore {
 public:
  explicit UnavailableCredentialStore(std::string reason) : reason_(std::move(reason)) {}
  // Reading, writing and erasing all throw, so a caller cannot mistake a missing store for an
  // empty one.
  std::optional<std::string> read(const std::string&) override { throw CredentialStoreError(reason_); }
  void write(const std::string&, const std::string&) override { throw CredentialStoreError(reason_); }
  void erase(const std::string&) override { throw CredentialStoreError(reason_); }
  std::string backend() const override { return "unavailable"; }

 private:
  std::string reason_;
};

// Holds an exclusive lock on a file of the data directory while it lives.
// Start-up runs under it, so two first starts cannot both make a vault key or
// both seed the workspace.
class StartupLock {
 public:
  // Creates the lock file with mode 0600 when it is missing.
  explicit StartupLock(const std::filesystem::path& file) : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    // LOCK_EX without LOCK_NB blocks until any other start-up holding the lock has finished.
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) {
      throw DatabaseError("Cannot lock " + file.string() + ": " + std::strerror(errno));
    }
  }
  ~StartupLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  StartupLock(const StartupLock&) = delete;
  StartupLock& operator=(const StartupLock&) = delete;

 private:
  int fd_;
};

int open_lock_file(const std::filesystem::path& data_dir) {
  const auto file = data_dir / "in-use.lock";
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw DatabaseError("Cannot open " + file.string() + ": " + std::strerror(errno));
  return fd;
}

}  // namespace

std::unique_ptr<DataDirectoryLock> DataDirectoryLock::shared(const std::filesystem::path& data_dir) {
  const int fd = open_lock_file(data_dir);
  // A signal that interrupts the wait only retries it; any other failure closes the descriptor and
  // throws.
  while (::flock(fd, LOCK_SH) != 0) {
    if (errno == EINTR) continue;
    // errno is saved because close() may overwrite it.
    const int err = errno;
    ::close(fd);
    throw DatabaseError("Cannot lock " + (data_dir / "in-use.lock").string() + ": " + std::strerror(err));
  }
  return std::unique_ptr<DataDirectoryLock>(new DataDirectoryLock(fd));
}

std::unique_ptr<DataDirectoryLock> DataDirectoryLock::try_exclusive(const std::filesystem::path& data_dir) {
  const int fd = open_lock_file(data_dir);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    // EWOULDBLOCK means another process holds the lock, shared or exclusive, so the caller
    // receives null instead of an exception.
    if (err == EWOULDBLOCK) return nullptr;
    throw DatabaseError("Cannot lock " + (data_dir / "in-use.lock").string() + ": " + std::strerror(err));
  }
  return std::unique_ptr<DataDirectoryLock>(new DataDirectoryLock(fd));
}

DataDirectoryLock::~DataDirectoryLock() { ::close(fd_); }

std::filesystem::path resolve_data_dir(const std::optional<std::string>& explicit_dir) {
  // An empty explicit directory counts as not given.
  if (explicit_dir && !explicit_dir->empty()) return std::filesystem::absolute(*explicit_dir);
  if (const char* env = std::getenv("WENDRIX_DATA_DIR"); env && *env) return std::filesystem::absolute(env);
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    base = std::filesystem::current_path();
  }
  // Example: with XDG_DATA_HOME unset and HOME=/home/u, the result is
  // /home/u/.local/share/app.wendrix.client.
  return std::filesystem::absolute(base / "app.wendrix.client");
}

OpenWorkspace open_workspace(const std::filesystem::path& data_dir) {
  std::error_code ec;
  if (!std::filesystem::exists(data_dir, ec)) {
    std::filesystem::create_directories(data_dir, ec);
    if (ec) throw DatabaseError("Cannot create the data directory " + data_dir.string() + ": " + ec.message());
    // Permissions are set only on a directory created here, and a failure to set them is ignored.
    std::filesystem::permissions(data_dir, std::filesystem::perms::owner_all, ec);
  }
  OpenWorkspace w;
  // Taken before the database opens, so a recovery holding the lock exclusively makes this call
  // wait until it ends.
  w.in_use = DataDirectoryLock::shared(data_dir);
  w.loop = std::make_unique<asio::io_context>();
  w.database = LocalDatabase::open(data_dir / kDatabaseFileName);
  try {
    w.credentials = open_credential_store(data_dir);
  } catch (const CredentialStoreError& e) {
    // The failure is kept inside the store, so bootstrap meets it on its first access.
    w.credentials = std::make_unique<UnavailableCredentialStore>(e.what());
  }
  w.settings = std::make_unique<SettingsFile>(config_dir() / "settings.json");
  w.sessions = std::make_unique<SessionStore>(*w.credentials, w.settings.get());
  w.api = std::make_unique<ApiClient>(server_base_url());
  w.network = make_system_network_status();
  w.clock = std::make_unique<SystemClock>();
  w.timers = std::make_unique<LoopTimers>(w.loop->get_executor());
  w.store = std::make_unique<WorkspaceStore>(*w.database, *w.credentials, *w.clock, system_language());
  w.store->attach_account_services({w.loop->get_executor(), w.api.get(), w.sessions.get(), w.network.get(),
                                   w.timers.get()});
  // Held only for the rest of this function and released when it returns.
  StartupLock lock(data_dir / "startup.lock");
  w.store->bootstrap();
  return w;
}

}  // namespace wendrix
