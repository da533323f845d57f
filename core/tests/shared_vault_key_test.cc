// Several stores on one data directory, each on its own connection to the real
// SQLite file and sharing one credential store, as separate processes do:
// a vault key switch by one is followed by the others before they seal; a
// switch cut short at any step leaves every row readable; each store notices
// the others' commits.
#include "core/shared_vault_key.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <functional>
#include <set>

#include "core/operation_table.h"
#include "core/tests/store_fixture.h"

namespace wendrix {
namespace {

using testing::StoreTest;

// Another process: its own connection and store over the fixture's files.
struct Process {
  // Opens a second connection to the same database file and builds a store on it with the given
  // credential store, the fixture's clock and the en-US locale.
  Process(const std::filesystem::path& file, CredentialStore& credentials, const Clock& clock)
      : db(LocalDatabase::open(file)), store(std::make_unique<WorkspaceStore>(*db, credentials, clock, "en-US")) {}
  // Declared before store because the store is built from *db; members are destroyed in reverse
  // order, so the store goes before its connection.
  std::unique_ptr<LocalDatabase> db;
  std::unique_ptr<WorkspaceStore> store;
};

// Collected as a set, so neither list order nor duplicate titles affect the comparisons.
std::set<std::string> task_titles(const WorkspaceStore& store) {
  std::set<std::string> out;
  for (const auto& t : store.tasks()) out.insert(t.title.value);
  return out;
}

// Builds extra processes over the fixture's database file and checks what a new start would see.
class SharedVaultKeyTest : public StoreTest {
 protected:
  // Uses the fixture's credential store unless another one is passed in.
  std::unique_ptr<Process> process(CredentialStore* with = nullptr) {
    return std::make_unique<Process>(dir.path() / "wendrix.db", with ? *with : *credentials, clock);
  }
  // Rows of known kinds that the stored key cannot open, seen by a fresh start.
  int unreadable_rows() {
    auto fresh = process();
    fresh->store->bootstrap();
    EXPECT_TRUE(fresh->store->has_vault_key());
    int stored = 0;
    // Counts every stored record and subtracts the items the five lists show; a record the key
    // cannot open is stored but not shown, so it makes the difference positive.
    fresh->db->for_each_record([&](const Record&) { ++stored; });
    const auto& s = *fresh->store;
    const int shown = static_cast<int>(s.folders().size() + s.notes().size() + s.task_sections().size() +
                                       s.tasks().size() + s.otp_accounts().size());
    return stored - shown;
  }
  // A fresh process reads only what reached the file, so this sees committed state rather than
  // this store's memory.
  std::set<std::string> titles_after_restart() {
    auto fresh = process();
    fresh->store->bootstrap();
    return task_titles(*fresh->store);
  }
};

TEST_F(SharedVaultKeyTest, AWriteAfterAnotherProcessSwitchedTheKeyIsSealedUnderTheNewKey) {
  store->bootstrap();
  store->create_inbox_task("before the switch");
  auto other = process();
  other->store->bootstrap();

  const std::string account_key = generate_vault_key();
  // The switch writes the new key to the shared credential store, which the assertion below
  // confirms before this store acts.
  other->store->switch_vault_key(account_key);
  ASSERT_EQ(credentials->read(kVaultKeyItem), account_key);

  // This store still holds the device key in memory.
  store->create_inbox_task("after the switch");
  store->capture_clipboard("copied after the switch");

  EXPECT_EQ(task_titles(*store), (std::set<std::string>{"before the switch", "after the switch"}));
  // A restart reading with the account key must find both titles, so the later write was not
  // sealed under the stale device key.
  EXPECT_EQ(titles_after_restart(), (std::set<std::string>{"before the switch", "after the switch"}));
  EXPECT_EQ(unreadable_rows(), 0);
  auto fresh = process();
  fresh->store->bootstrap();
  ASSERT_EQ(fresh->store->clipboard_items().size(), 1u);
  EXPECT_EQ(fresh->store->clipboard_items()[0].text, "copied after the switch");
}

TEST_F(SharedVaultKeyTest, TheSwitchReSealsRowsThatAnotherProcessWroteAfterItsLastLoad) {
  auto other = process();
  other->store->bootstrap();
  store->bootstrap();
  store->create_inbox_task("written by this process");  // `other` has not loaded it
  // The switch must also re-seal rows this store has not loaded; the checks below look for the
  // task both in its list and after a restart.
  other->store->switch_vault_key(generate_vault_key());
  EXPECT_EQ(task_titles(*other->store), (std::set<std::string>{"written by this process"}));
  EXPECT_EQ(titles_after_restart(), (std::set<std::string>{"written by this process"}));
  EXPECT_EQ(unreadable_rows(), 0);
}

TEST_F(SharedVaultKeyTest, AStoreThatOnlyReadsFollowsAnotherProcesssSwitch) {
  store->bootstrap();
  store->create_inbox_task("kept");
  auto other = process();
  other->store->bootstrap();
  other->store->switch_vault_key(generate_vault_key());
  EXPECT_EQ(task_titles(*other->store), (std::set<std::string>{"kept"}));
  // True because the other connection committed since this store last looked; afterwards this
  // store reads with the new key.
  EXPECT_TRUE(store->notice_external_changes());
  EXPECT_EQ(task_titles(*store), (std::set<std::string>{"kept"}));
  // And a reload of its own reads with the new key too.
  store->reload_local();
  EXPECT_EQ(task_titles(*store), (std::set<std::string>{"kept"}));
}

TEST_F(SharedVaultKeyTest, AnotherProcesssSignInBringsItsSessionAlong) {
  // Both offline: the session is followed, nothing is sent.
  asio::io_context io;
  // Never reached while the network status reports offline.
  ApiClient api{"http://127.0.0.1:9"};
  SessionStore sessions{*credentials, nullptr};
  ManualNetworkStatus network;
  network.set(false);
  store->attach_account_services({io.get_executor(), &api, &sessions, &network});
  store->bootstrap();
  const nlohmann::json alice = {{"token", "t-alice"}, {"vault_key", generate_vault_key()}, {"user", {{"id", 1}}}};
  // Runs the login coroutine to completion on the shared io_context; restart is needed because run
  // has already returned once, and get rethrows any error from the coroutine.
  auto signing_in = [&](WorkspaceStore& s, const nlohmann::json& session) {
    auto done = asio::co_spawn(io, s.login(session), asio::use_future);
    io.restart();
    io.run();
    done.get();
  };
  signing_in(*store, alice);
  ASSERT_EQ(store->session(), alice);

  auto other = process();
  other->store->attach_account_services({io.get_executor(), &api, &sessions, &network});
  other->store->bootstrap();
  // The other process signs out before signing in as a second user, so the shared session storage
  // changes twice.
  auto signing_out = asio::co_spawn(io, other->store->logout(), asio::use_future);
  io.restart();
  io.run();
  signing_out.get();
  const nlohmann::json bob = {{"token", "t-bob"}, {"vault_key", generate_vault_key()}, {"user", {{"id", 2}}}};
  signing_in(*other->store, bob);

  // Noticing the commits makes this store take bob's session while it stays offline.
  EXPECT_TRUE(store->notice_external_changes());
  EXPECT_EQ(store->session(), bob);
  EXPECT_EQ(store->sync_state(), "offline");
}

TEST_F(SharedVaultKeyTest, SigningInWithTheKeyInUseTakesNoWriteLockAndChangesNothing) {
  store->bootstrap();
  const auto key = *credentials->read(kVaultKeyItem);
  auto other = process();
  other->store->bootstrap();
  // A writer holds the lock: a switch to the key in use must not wait for it.
  LocalDatabase::Transaction held(*other->db);
  // Expected to return at once because the key matches the one in use; waiting for the held
  // transaction would block here.
  store->switch_vault_key(key);
  EXPECT_FALSE(credentials->read(kPreviousVaultKeyItem));
}

// Forwards to a real store, failing at one chosen step, as a process killed
// there would stop: "before" fails the step itself, "after" fails once it is
// done (the caller never learns it succeeded).
class FailingCredentials final : public CredentialStore {
 public:
  // fail_step is matched against names such as "write vault-key", as built in write and erase.
  FailingCredentials(CredentialStore& real, std::string fail_step, bool after)
      : real_(real), fail_step_(std::move(fail_step)), after_(after) {}
  // Reads always pass through, so only writes and erases can be cut.
  std::optional<std::string> read(const std::string& item) override { return real_.read(item); }
  void write(const std::string& item, const std::string& value) override {
    step("write " + item, [&] { real_.write(item, value); });
  }
  void erase(const std::string& item) override {
    step("erase " + item, [&] { real_.erase(item); });
  }
  std::string backend() const override { return "failing"; }
  // Set at the first cut, so later calls with the same step name run normally and a restart can
  // complete the switch.
  bool failed = false;

 private:
  void step(const std::string& name, const std::function<void()>& run) {
    if (name != fail_step_ || failed) return run();
    failed = true;
    // With after set, the real store is changed first, then the throw hides that success from the
    // caller.
    if (after_) run();
    throw CredentialStoreError("stopped at " + name);
  }
  CredentialStore& real_;
  std::string fail_step_;
  bool after_;
};

TEST_F(SharedVaultKeyTest, ASwitchCutShortAtAnyStepLeavesEveryRowReadable) {
  struct Cut {
    const char* step;
    bool after;
    bool switched;  // whether the database ends up naming the new key
  };
  // Each credential step is cut once before and once after it runs; only cuts at erasing
  // vault-key-previous leave the new key in use after the restart.
  const Cut cuts[] = {
      {"write vault-key-previous", false, false}, {"write vault-key-previous", true, false},
      {"write vault-key", false, false},          {"write vault-key", true, false},
      {"erase vault-key-previous", false, true},  {"erase vault-key-previous", true, true},
  };
  for (const auto& cut : cuts) {
    SCOPED_TRACE(std::string(cut.step) + (cut.after ? " (after)" : " (before)"));
    // A new directory and memory credential store per cut keep one cut's leftovers out of the
    // next.
    testing::TempDir fresh_dir;
    auto real = make_memory_credential_store();
    auto open = [&](CredentialStore& with) {
      return std::make_unique<Process>(fresh_dir.path() / "wendrix.db", with, clock);
    };
    auto bystander = open(*real);  // keeps running with the device key in memory
    bystander->store->bootstrap();
    bystander->store->create_inbox_task("before");
    // Read once the bystander's bootstrap has a key in the credential store.
    const auto device_key = *real->read(kVaultKeyItem);

    FailingCredentials failing(*real, cut.step, cut.after);
    auto switching = open(failing);
    switching->store->bootstrap();
    const auto account_key = generate_vault_key();
    EXPECT_THROW(switching->store->switch_vault_key(account_key), CredentialStoreError);
    EXPECT_TRUE(failing.failed);
    // Destroying the store and its connection ends the switching process mid-switch.
    switching.reset();  // the process is gone

    // The bystander still holds the device key; its write must stay readable whichever key the
    // restart ends with.
    bystander->store->create_inbox_task("after");
    auto restarted = open(*real);
    restarted->store->bootstrap();
    ASSERT_TRUE(restarted->store->has_vault_key());
    EXPECT_EQ(task_titles(*restarted->store), (std::set<std::string>{"before", "after"}));
    EXPECT_EQ(real->read(kVaultKeyItem), cut.switched ? account_key : device_key);
    // No OTP accounts exist here, so every record should appear in one of the four lists; any
    // excess would be an unreadable row.
    int stored = 0;
    restarted->db->for_each_record([&](const Record&) { ++stored; });
    const auto& s = *restarted->store;
    EXPECT_EQ(stored, static_cast<int>(s.folders().size() + s.notes().size() + s.task_sections().size() +
                                       s.tasks().size()));
    // Signing in again completes the switch.
    restarted->store->switch_vault_key(account_key);
    EXPECT_EQ(real->read(kVaultKeyItem), account_key);
    EXPECT_FALSE(real->read(kPreviousVaultKeyItem));
    EXPECT_EQ(task_titles(*restarted->store), (std::set<std::string>{"before", "after"}));
  }
}

TEST_F(SharedVaultKeyTest, AMissingKeyStopsStartUpWithoutANewKeyAndSigningInRestoresIt) {
  store->bootstrap();
  const auto account_key = generate_vault_key();
  store->switch_vault_key(account_key);
  store->create_inbox_task("sealed under the account key");
  // Removing the key item leaves rows sealed under a key this device no longer has.
  credentials->erase(kVaultKeyItem);

  // The restart must not generate a replacement key, since rows sealed under the account key would
  // then stay unreadable.
  restart();
  EXPECT_FALSE(store->has_vault_key());
  EXPECT_EQ(store->sync_state(), "error");
  EXPECT_FALSE(credentials->read(kVaultKeyItem));  // no new key was made
  // A freshly generated key is refused with std::runtime_error and the store stays keyless.
  EXPECT_THROW(store->switch_vault_key(generate_vault_key()), std::runtime_error);
  EXPECT_FALSE(store->has_vault_key());

  // Only the account key restores the store, and the credential item is written back.
  store->switch_vault_key(account_key);
  EXPECT_TRUE(store->has_vault_key());
  EXPECT_EQ(credentials->read(kVaultKeyItem), account_key);
  EXPECT_EQ(task_titles(*store), (std::set<std::string>{"sealed under the account key"}));
}

TEST_F(SharedVaultKeyTest, TheDatabaseNamesTheKeyByADigestNeverByTheKey) {
  store->bootstrap();
  const auto key = *credentials->read(kVaultKeyItem);
  // The meta value is the JSON encoding of the key's id, so the comparison dumps the same id
  // through nlohmann::json.
  const auto named = db->get_meta(kVaultKeyIdMeta);
  ASSERT_TRUE(named);
  EXPECT_EQ(*named, nlohmann::json(vault_key_id(import_vault_key(key))).dump());
  EXPECT_EQ(named->find(key), std::string::npos);
  // Different keys give different ids, so the id distinguishes keys.
  EXPECT_NE(vault_key_id(import_vault_key(key)), vault_key_id(import_vault_key(generate_vault_key())));
}

// ---- noticing other processes' commits

struct Change {
  std::string member;
  // The changed item's id, or nullopt when the whole list was sent.
  std::optional<std::string> item;
};

class ExternalChangesTest : public SharedVaultKeyTest {
 protected:
  void SetUp() override {
    store->bootstrap();
    other = process();
    other->store->bootstrap();
    store->notice_external_changes();  // the other start's own writes
    // The listener copies both views into owned strings because the events are read after the
    // callback returns.
    store->set_change_listener([this](std::string_view member, std::optional<std::string_view> item) {
      changes.push_back({std::string(member), item ? std::optional<std::string>(*item) : std::nullopt});
    });
  }
  std::unique_ptr<Process> other;
  std::vector<Change> changes;
};

TEST_F(ExternalChangesTest, AnotherProcesssWriteIsAppliedAsThatOneItem) {
  // Nothing has been committed elsewhere since SetUp, so there is nothing to notice.
  EXPECT_FALSE(store->notice_external_changes());
  const auto id = other->store->create_inbox_task("from a script");
  ASSERT_TRUE(id);
  EXPECT_TRUE(store->notice_external_changes());
  ASSERT_NE(store->find_task(*id), nullptr);
  EXPECT_EQ(store->find_task(*id)->title.value, "from a script");
  // One item event for the task; no list was reloaded whole.
  int task_items = 0;
  for (const auto& c : changes) {
    if (c.member == "tasks") {
      ASSERT_TRUE(c.item) << "the whole task list was sent";
      EXPECT_EQ(*c.item, *id);
      ++task_items;
    }
    EXPECT_NE(c.member, "folders");
    EXPECT_NE(c.member, "notes");
  }
  EXPECT_EQ(task_items, 1);
  // The change was applied once; a second look finds nothing new.
  EXPECT_FALSE(store->notice_external_changes());
}

TEST_F(ExternalChangesTest, OwnWritesAreNotNoticedAgain) {
  store->create_inbox_task("mine");
  // Drops the events from this store's own write, leaving only what noticing adds.
  changes.clear();
  EXPECT_FALSE(store->notice_external_changes());
  EXPECT_TRUE(changes.empty());
}

TEST_F(ExternalChangesTest, ALargeChangeIsOneFullLoad) {
  // Forty separate commits by the other process; the store loads the task list whole instead of
  // item by item.
  for (int i = 0; i < 40; ++i) other->store->create_inbox_task("task " + std::to_string(i));
  EXPECT_TRUE(store->notice_external_changes());
  EXPECT_EQ(store->tasks().size(), 40u);
  bool whole_list = false;
  for (const auto& c : changes) whole_list = whole_list || (c.member == "tasks" && !c.item);
  EXPECT_TRUE(whole_list);
}

TEST_F(ExternalChangesTest, EditsAndDeletionsByAnotherProcessAreSeen) {
  const auto id = *store->create_inbox_task("first title");
  // The other store must learn of the task before it can rename it.
  other->store->notice_external_changes();
  TaskPatch rename;
  rename.title = Field<std::string>::of("second title");
  other->store->update_task(id, rename);
  EXPECT_TRUE(store->notice_external_changes());
  EXPECT_EQ(store->find_task(id)->title.value, "second title");
  other->store->delete_task(id);
  EXPECT_TRUE(store->notice_external_changes());
  // A delete keeps the task as a tombstone, so it is still found, with deleted set.
  ASSERT_NE(store->find_task(id), nullptr);
  EXPECT_TRUE(store->find_task(id)->deleted);
}

TEST_F(ExternalChangesTest, OperationsSeeAnotherProcesssWriteFirst) {
  const auto id = *other->store->create_inbox_task("made elsewhere");
  // Without looking first, this store would not know the task and do nothing.
  nlohmann::ordered_json args = {{"id", id}, {"patch", {{"title", "renamed here"}}}};
  // run_operation is expected to notice external commits before running, since this store never
  // called notice itself.
  run_operation(*store, "updateTask", args);
  EXPECT_EQ(titles_after_restart(), (std::set<std::string>{"renamed here"}));
}

}  // namespace
}  // namespace wendrix
