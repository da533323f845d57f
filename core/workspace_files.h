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

struct OpenWorkspace {
  std::unique_ptr<asio::io_context> loop;  // the store's loop; run it to finish started syncs
  std::unique_ptr<LocalDatabase> database;
  std::unique_ptr<CredentialStore> credentials;
  std::unique_ptr<SettingsFile> settings;
  std::unique_ptr<SessionStore> sessions;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<NetworkStatus> network;
  std::unique_ptr<Clock> clock;
  std::unique_ptr<WorkspaceStore> store;
};

// Creates the directory (mode 0700) when missing and opens the database
// (throws DatabaseError). A credential store that cannot be opened does not
// throw here: start-up then takes its failure path, so no new vault key is
// ever made over an unreadable one. Connects the server at server_base_url()
// and runs `bootstrap`.
OpenWorkspace open_workspace(const std::filesystem::path& data_dir);

}  // namespace wendrix
