// Opens the workspace of a data directory: the database file, the credential
// store and the store itself, run through start-up. Used by every front
// (scripts, the local server, the desktop host).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <asio/io_context.hpp>

#include "core/api_client.h"
#include "core/clock.h"
#include "core/network_status.h"
#include "core/session_store.h"
#include "core/settings_file.h"
#include "core/credential_store.h"
#include "core/local_database.h"
#include "core/workspace_store.h"

namespace wendrix {

// The data directory: `explicit_dir` when given, else WENDRIX_DATA_DIR, else
// $XDG_DATA_HOME/app.wendrix.client (~/.local/share when unset).
std::filesystem::path resolve_data_dir(const std::optional<std::string>& explicit_dir);

inline constexpr const char* kDatabaseFileName = "wendrix.db";

// Marks a data directory as in use. Every process that has its workspace open
// holds it shared for as long; `wendrix recover` holds it exclusively, so it
// never replaces a database that another process has open. Kept in the file
// "in-use.lock" of the directory; the kernel drops it when a process dies.
class DataDirectoryLock {
 public:
  // Shared: waits while an exclusive holder (a recovery) runs.
  static std::unique_ptr<DataDirectoryLock> shared(const std::filesystem::path& data_dir);
  // Exclusive: std::nullptr when another process holds the lock in any mode.
  static std::unique_ptr<DataDirectoryLock> try_exclusive(const std::filesystem::path& data_dir);
  ~DataDirectoryLock();
  DataDirectoryLock(const DataDirectoryLock&) = delete;
  DataDirectoryLock& operator=(const DataDirectoryLock&) = delete;

 private:
  explicit DataDirectoryLock(int fd) : fd_(fd) {}
  int fd_;
};

struct OpenWorkspace {
  std::unique_ptr<DataDirectoryLock> in_use;  // first member: released last
  std::unique_ptr<asio::io_context> loop;  // the store's loop; run it to finish started syncs
  std::unique_ptr<LocalDatabase> database;
  std::unique_ptr<CredentialStore> credentials;
  std::unique_ptr<SettingsFile> settings;
  std::unique_ptr<SessionStore> sessions;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<NetworkStatus> network;
  std::unique_ptr<Clock> clock;
  std::unique_ptr<Timers> timers;  // on `loop`
  std::unique_ptr<WorkspaceStore> store;
};

// Creates the directory (mode 0700) when missing, marks it in use and opens
// the database (throws DatabaseError; DatabaseDamagedError when it is
// damaged, also when start-up finds the damage). A credential store that cannot be opened does not
// throw here: start-up then takes its failure path, so no new vault key is
// ever made over an unreadable one. Connects the server at server_base_url()
// and runs `bootstrap`.
OpenWorkspace open_workspace(const std::filesystem::path& data_dir);

}  // namespace wendrix
