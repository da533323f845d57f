// Test fixture: a real SQLite file in a fresh temporary directory, an
// in-memory credential store and a manual clock. Tests call `store->bootstrap()`
// (or `restart()`) themselves, so start-up itself can be tested.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "core/clock.h"
#include "core/credential_store.h"
#include "core/local_database.h"
#include "core/workspace_store.h"

namespace wendrix::testing {

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("wendrix-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class StoreTest : public ::testing::Test {
 protected:
  // 2026-01-01T00:00:00.000Z
  static constexpr std::int64_t kStart = 1767225600000;

  StoreTest() : clock(kStart), credentials(make_memory_credential_store()) { open(); }

  // (Re)opens the database and a new store over the same files, as a new start would.
  void open(const std::string& language = "en-US") {
    store.reset();
    db.reset();
    db = LocalDatabase::open(dir.path() / "wendrix.db");
    store = std::make_unique<WorkspaceStore>(*db, *credentials, clock, language);
  }
  void restart(const std::string& language = "en-US") {
    open(language);
    store->bootstrap();
  }
  // Moves the clock so that every write gets a distinct, later time.
  void tick(std::int64_t ms = 1) { clock.advance(ms); }

  TempDir dir;
  ManualClock clock;
  std::unique_ptr<CredentialStore> credentials;
  std::unique_ptr<LocalDatabase> db;
  std::unique_ptr<WorkspaceStore> store;
};

}  // namespace wendrix::testing
