// Opens the workspace of a data directory: the database file, the credential
// store and the store itself, run through start-up. Used by every front
// (scripts, the local server, the desktop host).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/credential_store.h"
#include "core/local_database.h"
#include "core/workspace_store.h"

namespace wendrix {

// The data directory: `explicit_dir` when given, else WENDRIX_DATA_DIR, else
// $XDG_DATA_HOME/app.wendrix.client (~/.local/share when unset).
std::filesystem::path resolve_data_dir(const std::optional<std::string>& explicit_dir);

inline constexpr const char* kDatabaseFileName = "wendrix.db";

struct OpenWorkspace {
  std::unique_ptr<LocalDatabase> database;
  std::unique_ptr<CredentialStore> credentials;
  std::unique_ptr<Clock> clock;
  std::unique_ptr<WorkspaceStore> store;
};

// Creates the directory (mode 0700) when missing and opens the database
// (throws DatabaseError). A credential store that cannot be opened does not
// throw here: start-up then takes its failure path, so no new vault key is
// ever made over an unreadable one. Runs `bootstrap`.
OpenWorkspace open_workspace(const std::filesystem::path& data_dir);

}  // namespace wendrix
