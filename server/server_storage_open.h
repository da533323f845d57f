// Which storage --db names: a "postgres://…" or "postgresql://…" URL selects PostgreSQL
// (libpq's URL form, see server/README.md), anything else is a SQLite file.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "server/server_storage.h"

namespace wendrix::server {

// Opens (creating or migrating the schema) the storage `db` names. Throws
// std::runtime_error when it cannot; the message never contains a password.
std::unique_ptr<ServerStorage> open_server_storage(const std::string& db);

// The key file used when none is given: beside a SQLite file. A PostgreSQL database has no
// such place (std::nullopt): its servers, on whatever machine, must be given the key.
std::optional<std::string> default_key_file(const std::string& db);

}  // namespace wendrix::server
