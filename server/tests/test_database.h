// The databases a test runs against: the same tests run on SQLite and on PostgreSQL
// (a value-parameterised fixture with `Backend` as its parameter).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "server/server_storage.h"
#include "test_support.h"

namespace wendrix::server::testing {

enum class Backend { kSqlite, kPostgres };

// "Sqlite" or "Postgres", in test names and messages (gtest finds PrintTo by its argument).
void PrintTo(Backend backend, std::ostream* os);

// Test name suffixes: "Sqlite", "Postgres".
std::string backend_name(const ::testing::TestParamInfo<Backend>& info);
inline const auto kBackends = ::testing::Values(Backend::kSqlite, Backend::kPostgres);

// The backend of the running test: its parameter in a value-parameterised test, SQLite in
// a plain one (so TEST_F keeps working on fixtures that offer both).
Backend current_backend();

// One database of a test: a SQLite file in `dir`, or a new database in the test program's
// PostgreSQL cluster (which starts on first use; its failure to start throws).
class TestDatabase {
 public:
  TestDatabase(Backend backend, const TempDir& dir, const std::string& name = "server");

  Backend backend() const { return backend_; }
  // The value of --db.
  const std::string& location() const { return location_; }
  // Where the server keeps its key: the default beside a SQLite file; for PostgreSQL a
  // file in `dir`, which server_args() names.
  const std::string& key_file() const { return key_file_; }
  // --db and, for PostgreSQL (which has no default key file), --key-file.
  std::vector<std::string> server_args() const;
  // A storage object on this database; each call opens another, as another server would.
  std::unique_ptr<ServerStorage> open() const;
  // The first column of the first row of `sql` (-1 without a row), read straight from the
  // database as another process would see it; the SQL must suit both backends.
  std::int64_t query_int(const std::string& sql) const;
  // Every file the database lives in, concatenated (to look for what must not be there).
  std::string files_content() const;

 private:
  Backend backend_;
  std::string location_;
  std::string key_file_;
};

}  // namespace wendrix::server::testing
