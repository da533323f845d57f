/*
 * Builds one database for a test on either backend and gives tests four ways to reach it: the
 * server's command-line arguments, an in-process storage object, single-integer SQL queries, and
 * the raw bytes of its files. The constructor fixes the location once. For SQLite it is a file
 * path; for PostgreSQL it is the URL of a fresh database in the shared cluster. Every other method
 * branches on the backend and reads that location. current_backend recovers the running test's
 * parameter from its printed form, so it must stay in step with PrintTo.
 */
#include "test_database.h"

#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "pg_cluster.h"
#include "server/pg_db.h"
#include "server/pg_server_storage.h"
#include "server/sqlite_db.h"
#include "server/sqlite_server_storage.h"

namespace wendrix::server::testing {

void PrintTo(Backend backend, std::ostream* os) { *os << (backend == Backend::kSqlite ? "Sqlite" : "Postgres"); }

std::string backend_name(const ::testing::TestParamInfo<Backend>& info) { return ::testing::PrintToString(info.param); }

Backend current_backend() {
  // The parameter is known here only as printed (PrintTo above).
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr || info->value_param() == nullptr) return Backend::kSqlite;
  const std::string_view param = info->value_param();
  if (param == "Postgres") return Backend::kPostgres;
  if (param == "Sqlite") return Backend::kSqlite;
  // A value parameter that prints as neither name belongs to some other parameterised test, and is
  // reported as an error rather than guessed.
  throw std::logic_error("not a backend parameter: " + std::string(param));
}

TestDatabase::TestDatabase(Backend backend, const TempDir& dir, const std::string& name) : backend_(backend) {
  if (backend == Backend::kSqlite) {
    location_ = dir.file(name + ".db");
    key_file_ = location_ + ".key";
  } else {
    PgCluster& cluster = PgCluster::shared();
    location_ = cluster.url(cluster.create_database());
    key_file_ = dir.file(name + ".key");
  }
}

std::vector<std::string> TestDatabase::server_args() const {
  if (backend_ == Backend::kSqlite) return {"--db", location_};
  return {"--db", location_, "--key-file", key_file_};
}

std::unique_ptr<ServerStorage> TestDatabase::open() const {
  if (backend_ == Backend::kSqlite) return std::make_unique<SqliteServerStorage>(location_);
  return std::make_unique<PgServerStorage>(location_);
}

std::int64_t TestDatabase::query_int(const std::string& sql) const {
  if (backend_ == Backend::kSqlite) {
    SqliteDatabase db(location_);
    auto s = db.prepare(sql);
    // -1 stands for "no row", so a query whose real answer is -1 reads the same.
    return s.step() ? s.column_int(0) : -1;
  }
  const PgResult r = PgConnection(location_).exec(sql);
  return r.rows() > 0 ? r.int64(0, 0) : -1;
}

std::string TestDatabase::files_content() const {
  std::string files;
  if (backend_ == Backend::kSqlite) {
    // The write-ahead log and shared-memory files are read too, because committed data can still
    // sit in the log; a file that does not exist adds nothing.
    for (const char* suffix : {"", "-wal", "-shm"}) files += read_file(location_ + suffix);
    return files;
  }
  // Everything committed reaches the files (tables and log) first.
  PgConnection(location_).exec_script("CHECKPOINT");
  // The whole cluster directory is read, so the result also holds the other databases of the
  // shared cluster.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(PgCluster::shared().data_dir())) {
    if (entry.is_regular_file()) files += read_file(entry.path());
  }
  return files;
}

}  // namespace wendrix::server::testing
