/*
 * Picks the storage from the form of --db: a PostgreSQL URL opens PgServerStorage with no default
 * key file; anything else opens a SQLite file whose key file sits beside it.
 */
#include "server/server_storage_open.h"

#include "server/pg_server_storage.h"
#include "server/sqlite_server_storage.h"

namespace wendrix::server {

std::unique_ptr<ServerStorage> open_server_storage(const std::string& db) {
  if (is_postgres_url(db)) return std::make_unique<PgServerStorage>(db);
  return std::make_unique<SqliteServerStorage>(db);
}

std::optional<std::string> default_key_file(const std::string& db) {
  if (is_postgres_url(db)) return std::nullopt;
  return db + ".key";
}

}  // namespace wendrix::server
