// The watch for other processes' changes: every 300 ms of the store's timers
// it brings the lists up to date with what another connection committed to
// the same SQLite file, until it is stopped. Time is moved by hand.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <set>

#include "core/tests/store_fixture.h"
#include "core/timers.h"

namespace wendrix {
namespace {

using namespace std::chrono_literals;
using testing::StoreTest;

std::set<std::string> task_titles(const WorkspaceStore& store) {
  std::set<std::string> out;
  for (const auto& t : store.tasks()) out.insert(t.title.value);
  return out;
}

class ChangeWatchTest : public StoreTest {
 protected:
  ChangeWatchTest() {
    store->attach_account_services({io.get_executor(), nullptr, nullptr, nullptr, &timers});
    store->bootstrap();
    other_db = LocalDatabase::open(dir.path() / "wendrix.db");
    other = std::make_unique<WorkspaceStore>(*other_db, *credentials, clock, "en-US");
    other->bootstrap();
  }

  asio::io_context io;
  ManualTimers timers{clock};
  // Another process: its own connection and store over the same files.
  std::unique_ptr<LocalDatabase> other_db;
  std::unique_ptr<WorkspaceStore> other;
};

TEST_F(ChangeWatchTest, LooksEveryIntervalUntilStopped) {
  store->start_change_watch();
  other->create_inbox_task("written elsewhere");
  timers.advance(299ms);
  EXPECT_EQ(task_titles(*store), std::set<std::string>{}) << "nothing looks before the interval has passed";
  timers.advance(1ms);
  EXPECT_EQ(task_titles(*store), std::set<std::string>{"written elsewhere"});

  other->create_inbox_task("second");
  timers.advance(300ms);
  EXPECT_EQ(task_titles(*store), (std::set<std::string>{"written elsewhere", "second"}));

  store->stop_change_watch();
  EXPECT_EQ(timers.running(), 0u);
  other->create_inbox_task("after the stop");
  timers.advance(10s);
  EXPECT_EQ(task_titles(*store), (std::set<std::string>{"written elsewhere", "second"}));
}

}  // namespace
}  // namespace wendrix
