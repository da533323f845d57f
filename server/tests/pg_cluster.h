// A real PostgreSQL server of the test program's own: a cluster in a temporary directory,
// listening only on a unix socket in that directory (no TCP port to collide on), trusting
// local connections. PostgreSQL refuses to run as root, so when the tests run as root (as
// in CI) initdb and postgres run as the user "postgres" (else "nobody") and the directory
// is handed to that user.
//
// initdb runs once per build tree (a template data directory under the build directory);
// each test program copies it, which takes a fraction of initdb's time. The server stops
// and its directory is removed when the program exits; should the program die, the server
// follows it (parent-death signal).
//
// Binaries: $WENDRIX_PG_BINDIR, else the newest /usr/lib/postgresql/N/bin. When they are
// missing or the server cannot start, shared() throws a message saying why: the tests that
// need PostgreSQL then fail, they are never skipped.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace wendrix::server::testing {

class PgCluster {
 public:
  // The program's cluster, started on first use.
  static PgCluster& shared();

  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  // Creates a new empty database and returns its name.
  std::string create_database();
  // The URL of database `name` for the superuser "wendrix"; `userinfo` replaces the user
  // part (e.g. "wendrix:secret").
  std::string url(const std::string& name, const std::string& userinfo = "wendrix") const;
  // Where the cluster keeps its files (tables, write-ahead log).
  const std::filesystem::path& data_dir() const { return data_dir_; }

 private:
  PgCluster();
  void stop();

  std::filesystem::path dir_;  // socket, log and data directory
  std::filesystem::path data_dir_;
  pid_t postgres_ = -1;
  int databases_ = 0;
};

}  // namespace wendrix::server::testing
