// Sign-in and sync between devices through the real wendrix-server on loopback.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/api_client.h"
#include "core/envelope.h"
#include "core/record_codec.h"
#include "core/session_store.h"
#include "core/sync_limits.h"
#include "core/task_rules.h"
#include "core/tests/store_fixture.h"
#include "server/tests/server_process.h"

namespace wendrix {
namespace {

using server::testing::ServerProcess;

// One device: its own data directory, credentials, clock and store, talking to
// the server at `port`.
struct Device {
  // `sessions` is created before connect and open because attach hands the store sessions.get().
  // connect runs while `store` is still null, so only open attaches.
  explicit Device(int port, std::int64_t start_ms) : clock(start_ms), credentials(make_memory_credential_store()) {
    sessions = std::make_unique<SessionStore>(*credentials, nullptr);
    connect(port);
    open();
  }
  // Replacing `api` destroys the previous client, whose pointer the store still holds, so the
  // store is re-attached to the new one.
  void connect(int port) {
    api = std::make_unique<ApiClient>("http://127.0.0.1:" + std::to_string(port) + "/");
    if (store) attach();
  }
  // The store keeps raw pointers to the executor, client, session store and network status, all
  // owned by this Device.
  void attach() { store->attach_account_services({io.get_executor(), api.get(), sessions.get(), &network}); }
  // Acts as a process restart on the same directory and credentials. The store is reset before the
  // database because it holds a reference to *db. bootstrap can start syncs, which drain finishes.
  void open() {
    store.reset();
    db.reset();
    db = LocalDatabase::open(dir.path() / "wendrix.db");
    store = std::make_unique<WorkspaceStore>(*db, *credentials, clock, "en-US");
    attach();
    store->bootstrap();
    drain();
  }
  template <class T>
  T run(asio::awaitable<T> work) {
    // restart is needed because an earlier run() that ran out of work leaves the io_context
    // stopped. f.get() rethrows anything the coroutine threw.
    auto f = asio::co_spawn(io, std::move(work), asio::use_future);
    io.restart();
    io.run();
    return f.get();
  }
  // Finishes the syncs that writes asked for.
  void drain() {
    // Runs until no work is queued, including syncs scheduled by earlier writes.
    io.restart();
    io.run();
  }
  nlohmann::json sign_in(const std::string& email) {
    // Reads the code from "debug_code" in the server's answer; the server is started with --dev.
    // at() throws if the key is missing.
    const auto answer = run(api->request_code(email));
    const auto session = run(api->verify_code(email, answer.at("debug_code").get<std::string>()));
    // The state goes in as parameters rather than captures: a coroutine frame keeps copies of its
    // parameters, so the session copy lives as long as the coroutine.
    run([](WorkspaceStore& s, nlohmann::json sess) -> asio::awaitable<int> {
      co_await s.login(std::move(sess));
      co_return 0;
    }(*store, session));
    return session;
  }
  // Returns the store's state after the sync, such as "idle" or "error".
  std::string sync() {
    run([](WorkspaceStore& s) -> asio::awaitable<int> {
      co_await s.sync_now();
      co_return 0;
    }(*store));
    return store->sync_state();
  }
  void sign_out() {
    run([](WorkspaceStore& s) -> asio::awaitable<int> {
      co_await s.logout();
      co_return 0;
    }(*store));
    // Finishes any work that logout queued.
    drain();
  }
  // Live items of each list, as "name-or-title|id" sorted: what a user sees.
  std::vector<std::string> live_folders() const {
    // Deleted items are skipped. Sorting makes two devices comparable regardless of list order;
    // for example, a note titled "Welcome" with id "n1" becomes "Welcome|n1". The three helpers
    // below do the same for their lists.
    std::vector<std::string> out;
    for (const auto& f : store->folders()) {
      if (!f.deleted) out.push_back(f.name + "|" + f.id);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> live_notes() const {
    std::vector<std::string> out;
    for (const auto& n : store->notes()) {
      if (!n.deleted) out.push_back(n.title + "|" + n.id);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> live_sections() const {
    std::vector<std::string> out;
    for (const auto& s : store->task_sections()) {
      if (!s.deleted) out.push_back(s.name + "|" + s.id);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> live_tasks() const {
    std::vector<std::string> out;
    for (const auto& t : store->tasks()) {
      if (!t.deleted) out.push_back(t.title.value + "|" + t.id);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Returns the first match, deleted or not. The pointer is into the store's vector and becomes
  // invalid once that list changes.
  const Task* task_titled(const std::string& title) const {
    for (const auto& t : store->tasks()) {
      if (t.title.value == title) return &t;
    }
    return nullptr;
  }

  // Members are built in declaration order and destroyed in reverse. `dir` exists before the
  // database opens in it, and `store` is destroyed first, before the database, context and client
  // it refers to.
  testing::TempDir dir;
  ManualClock clock;
  std::unique_ptr<CredentialStore> credentials;
  std::unique_ptr<SessionStore> sessions;
  ManualNetworkStatus network;
  asio::io_context io;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<LocalDatabase> db;
  std::unique_ptr<WorkspaceStore> store;
};

class AccountSyncServerTest : public ::testing::Test {
 protected:
  // Milliseconds since the epoch. Devices start at offsets from it so that their timestamps are
  // ordered.
  static constexpr std::int64_t kStart = 1767225600000;  // 2026-01-01

  // Each test gets its own server process and data files.
  void SetUp() override { start_server(); }
  // `options` are added to the server's command line.
  void start_server(std::vector<std::string> options = {}) {
    // The old process is stopped before a new one opens the same files. Because server_dir
    // outlives restarts, accounts and records survive start_server.
    server.reset();
    std::vector<std::string> args{"--db", (server_dir.path() / "server.db").string(), "--dev", "--key-file",
                                  (server_dir.path() / "server.key").string()};
    args.insert(args.end(), options.begin(), options.end());
    server = std::make_unique<ServerProcess>(args);
    // A port of 0 means the process did not come up; its stderr is shown.
    ASSERT_NE(server->port(), 0) << server->stderr_text();
  }
  std::string server_files() {
    std::ostringstream all;
    // The WAL is read too, so text that has not yet been checkpointed into the main file is also
    // searched.
    for (const char* name : {"server.db", "server.db-wal"}) {
      std::ifstream in(server_dir.path() / name, std::ios::binary);
      all << in.rdbuf();
    }
    return all.str();
  }

  testing::TempDir server_dir;
  std::unique_ptr<ServerProcess> server;
};

TEST_F(AccountSyncServerTest, TaskMadeOnOneDeviceAppearsOnTheOther) {
  Device a(server->port(), kStart);
  // The second device's clock runs 1000 ms ahead.
  Device b(server->port(), kStart + 1000);
  a.sign_in("ann@example.com");
  b.sign_in("ann@example.com");
  EXPECT_EQ(a.store->sync_state(), "idle");

  // Puts the new task's timestamp after everything written during sign-in.
  a.clock.advance(5000);
  a.store->create_inbox_task("Renew the passport");
  a.drain();  // the write's own sync
  EXPECT_EQ(a.db->dirty_records().size(), 0u);
  EXPECT_EQ(b.sync(), "idle");
  ASSERT_TRUE(b.task_titled("Renew the passport"));
  // Neither the title nor the vault key appears in the server's files, so the server holds only
  // ciphertext.
  EXPECT_EQ(server_files().find("Renew the passport"), std::string::npos);
  EXPECT_EQ(server_files().find(*a.credentials->read(kVaultKeyItem)), std::string::npos);
}

TEST_F(AccountSyncServerTest, EditsMadeWhileTheServerIsDownConvergeOnTheLatest) {
  // Which device reaches the server first once it is back must not matter.
  for (const bool later_first : {false, true}) {
    SCOPED_TRACE(later_first ? "later edit pushed first" : "earlier edit pushed first");
    Device a(server->port(), kStart);
    Device b(server->port(), kStart);
    const std::string email = later_first ? "late@example.com" : "early@example.com";
    a.sign_in(email);
    const auto id = *a.store->create_inbox_task("Draft");
    a.drain();
    b.sign_in(email);
    ASSERT_TRUE(b.task_titled("Draft"));

    server->stop();
    // The edit on b is later (kStart+20000 against kStart+10000), so "Edited on B" is the expected
    // winner whichever device pushes first.
    a.clock.set(kStart + 10000);
    b.clock.set(kStart + 20000);
    TaskPatch from_a;
    from_a.title = Field<std::string>::of("Edited on A");
    TaskPatch from_b;
    from_b.title = Field<std::string>::of("Edited on B");
    a.store->update_task(id, from_a);
    b.store->update_task(id, from_b);
    a.drain();
    b.drain();
    // With the server stopped, each drain ends in "error" and the edits stay dirty.
    EXPECT_EQ(a.store->sync_state(), "error");
    EXPECT_EQ(b.store->sync_state(), "error");

    start_server();
    // The restarted server may listen on another port, so both clients are replaced.
    a.connect(server->port());
    b.connect(server->port());
    Device& first = later_first ? b : a;
    Device& second = later_first ? a : b;
    EXPECT_EQ(first.sync(), "idle");
    EXPECT_EQ(second.sync(), "idle");
    // The first device syncs again to pull what the second pushed after it.
    EXPECT_EQ(first.sync(), "idle");
    for (Device* d : {&a, &b}) {
      ASSERT_TRUE(d->store->find_task(id));
      EXPECT_EQ(d->store->find_task(id)->title.value, "Edited on B");
      EXPECT_EQ(d->db->dirty_records().size(), 0u);
    }
  }
}

TEST_F(AccountSyncServerTest, SigningInReSealsLocalDataUnderTheAccountKeyAndPushesIt) {
  Device a(server->port(), kStart);
  // The task and the clipboard item are sealed under the device's own key before any account
  // exists.
  a.store->create_inbox_task("Local before sign-in");
  a.store->capture_clipboard("copied before sign-in");
  // One record that no key of this device opens.
  a.db->put_record({"task:foreign", "foreign", "task", kInboxSectionId, "AAAAAAAAAAAAAAAAAAAAAAAAAAAA",
                    "AAAAAAAAAAAAAAAA", "r", "2026-01-01T00:00:00.000Z", std::nullopt, false, 0});
  // A snapshot of each row's ciphertext by primary key, to see which rows sign-in re-sealed.
  std::map<std::string, std::string> before;
  a.db->for_each_record([&](const Record& r) { before[r.pk] = r.ciphertext; });
  const auto old_key = *a.credentials->read(kVaultKeyItem);

  const auto session = a.sign_in("bob@example.com");
  EXPECT_EQ(*a.credentials->read(kVaultKeyItem), session["vault_key"].get<std::string>());
  EXPECT_NE(old_key, session["vault_key"].get<std::string>());
  // Every row that was readable has new ciphertext and is no longer dirty, so it was pushed. The
  // foreign row is unchanged.
  a.db->for_each_record([&](const Record& r) {
    if (r.pk == "task:foreign") {
      EXPECT_EQ(r.ciphertext, before[r.pk]);  // unreadable: left as it was
    } else {
      EXPECT_NE(r.ciphertext, before[r.pk]) << r.pk;
      EXPECT_EQ(r.dirty, 0) << r.pk;  // re-sealed, marked dirty, then pushed
    }
  });
  ASSERT_TRUE(a.task_titled("Local before sign-in"));
  ASSERT_EQ(a.store->clipboard_items().size(), 1u);
  EXPECT_EQ(a.store->clipboard_items()[0].text, "copied before sign-in");

  // The clipboard item was re-sealed locally, but a second device of the same account receives no
  // clipboard history.
  Device b(server->port(), kStart);
  b.sign_in("bob@example.com");
  EXPECT_TRUE(b.task_titled("Local before sign-in"));
  EXPECT_TRUE(b.store->clipboard_items().empty());  // the history never leaves the device
}

TEST_F(AccountSyncServerTest, InterruptionBeforeTheKeyWasStoredIsRepairedAtTheNextStart) {
  Device a(server->port(), kStart);
  const auto old_key = *a.credentials->read(kVaultKeyItem);
  a.store->create_inbox_task("Survives the crash");
  a.sign_in("cat@example.com");
  // As if the process died after the re-seal transaction, before the key was stored.
  a.credentials->write(kVaultKeyItem, old_key);
  // Reopening must detect this mismatch: the task is still readable, and the stored key is no
  // longer the old one.
  a.open();
  EXPECT_TRUE(a.task_titled("Survives the crash"));
  EXPECT_NE(*a.credentials->read(kVaultKeyItem), old_key);
}

TEST_F(AccountSyncServerTest, StoredSessionWithoutKeyIsCompletedByOneAccountRequest) {
  Device a(server->port(), kStart);
  auto session = a.sign_in("dan@example.com");
  // A session saved without its vault key; open must fetch the key with one account request, store
  // it with the session, and end idle.
  session.erase("vault_key");
  a.sessions->save(session);
  a.open();
  const auto stored = a.sessions->load();
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["token"], session["token"]);
  EXPECT_TRUE(stored->contains("vault_key"));
  EXPECT_EQ(a.store->sync_state(), "idle");
}

TEST_F(AccountSyncServerTest, SignOutKeepsLocalDataAndStopsSyncing) {
  Device a(server->port(), kStart);
  a.sign_in("eve@example.com");
  a.store->create_inbox_task("Still here");
  a.drain();
  // After sign-out the state is "idle", not "error". A write made later stays dirty, with one
  // record, because there is no session to push with.
  a.sign_out();
  EXPECT_FALSE(a.sessions->load());
  EXPECT_EQ(a.store->sync_state(), "idle");
  a.open();
  EXPECT_TRUE(a.task_titled("Still here"));
  EXPECT_FALSE(a.store->session());
  a.store->create_inbox_task("Offline work");
  a.drain();
  EXPECT_EQ(a.db->dirty_records().size(), 1u);  // nothing pushed without a session
}

TEST_F(AccountSyncServerTest, AStoppedServerIsASyncErrorAndLosesNothing) {
  Device a(server->port(), kStart);
  a.sign_in("fay@example.com");
  // The write made while the server is down stays dirty with state "error". Once the server is
  // restarted and the client reconnected, a single sync pushes it.
  server->stop();
  a.store->create_inbox_task("Written while the server is away");
  a.drain();
  EXPECT_EQ(a.store->sync_state(), "error");
  EXPECT_EQ(a.db->dirty_records().size(), 1u);
  start_server();
  a.connect(server->port());
  EXPECT_EQ(a.sync(), "idle");
  EXPECT_EQ(a.db->dirty_records().size(), 0u);
}

TEST_F(AccountSyncServerTest, AnotherAccountOnTheSameDeviceGetsAllItsRecordsAndTheFirstKeepsSyncing) {
  // Bob's records are older on the server than anything Alice does afterwards.
  Device bob(server->port(), kStart);
  bob.sign_in("bob@example.com");
  bob.store->create_inbox_task("Bob's first task");
  bob.store->create_folder("Bob's folder");
  bob.drain();

  Device a(server->port(), kStart + 1000);
  a.sign_in("alice@example.com");
  a.store->create_inbox_task("Alice's task");
  a.drain();
  a.sign_out();

  // The same device, now under the other account, must receive all of that account's tasks and
  // folders even though they predate its own writes.
  a.sign_in("bob@example.com");
  EXPECT_EQ(a.store->sync_state(), "idle");
  const auto on_a = a.live_tasks();
  for (const auto& t : bob.live_tasks()) {
    EXPECT_NE(std::find(on_a.begin(), on_a.end(), t), on_a.end()) << t;
  }
  const auto folders_on_a = a.live_folders();
  for (const auto& f : bob.live_folders()) {
    EXPECT_NE(std::find(folders_on_a.begin(), folders_on_a.end(), f), folders_on_a.end()) << f;
  }

  // While the device is Bob's, Alice writes elsewhere; back on Alice it arrives.
  Device alice_elsewhere(server->port(), kStart + 2000);
  alice_elsewhere.sign_in("alice@example.com");
  alice_elsewhere.store->create_inbox_task("Alice, later, elsewhere");
  alice_elsewhere.drain();
  a.sign_out();
  a.sign_in("alice@example.com");
  EXPECT_EQ(a.store->sync_state(), "idle");
  EXPECT_TRUE(a.task_titled("Alice's task"));
  EXPECT_TRUE(a.task_titled("Alice, later, elsewhere"));
  alice_elsewhere.store->create_inbox_task("And one more");
  alice_elsewhere.drain();
  EXPECT_EQ(a.sync(), "idle");
  EXPECT_TRUE(a.task_titled("And one more"));
}

TEST_F(AccountSyncServerTest, ASecondDeviceEndsWithTheAccountsWorkspaceAndKeepsWhatItsUserMade) {
  Device a(server->port(), kStart);
  // The account starts empty, so this device's starter content becomes the account's workspace.
  a.sign_in("ann@example.com");  // an empty account: the starter content goes up
  a.clock.advance(1000);
  a.store->rename_task_section(kInboxSectionId, "Inbox of A");
  a.store->create_inbox_task("Made on A");
  a.drain();
  const auto workspace_folders = a.live_folders();
  const auto workspace_notes = a.live_notes();
  ASSERT_EQ(workspace_folders.size(), 1u);
  ASSERT_EQ(workspace_notes.size(), 1u);

  // Device B starts later (its starter content is newer) and is used before sign-in.
  Device b(server->port(), kStart + 60000);
  b.store->create_inbox_task("Made on B before sign-in");
  b.drain();
  b.sign_in("ann@example.com");
  EXPECT_EQ(b.store->sync_state(), "idle");
  // B ends with exactly the account's folders, notes and sections, including the renamed inbox,
  // keeps its own earlier task, has nothing dirty, and selects the account's folder.
  EXPECT_EQ(b.live_folders(), workspace_folders);
  EXPECT_EQ(b.live_notes(), workspace_notes);
  EXPECT_EQ(b.live_sections(), a.live_sections());
  ASSERT_TRUE(b.store->find_section(kInboxSectionId));
  EXPECT_EQ(b.store->find_section(kInboxSectionId)->name, "Inbox of A");
  EXPECT_TRUE(b.task_titled("Made on A"));
  EXPECT_TRUE(b.task_titled("Made on B before sign-in"));
  EXPECT_TRUE(b.db->dirty_records().empty());
  ASSERT_TRUE(b.store->selected_folder_id());
  EXPECT_EQ(*b.store->selected_folder_id(), a.store->folders().at(0).id);

  // The first device then receives B's task, and its workspace is otherwise unchanged.
  EXPECT_EQ(a.sync(), "idle");
  EXPECT_EQ(a.live_folders(), workspace_folders);
  EXPECT_EQ(a.live_notes(), workspace_notes);
  EXPECT_EQ(a.store->find_section(kInboxSectionId)->name, "Inbox of A");
  EXPECT_TRUE(a.task_titled("Made on B before sign-in"));
  EXPECT_EQ(a.live_sections(), b.live_sections());
}

TEST_F(AccountSyncServerTest, StarterItemsTheUserChangedOrFilledAreKeptAndPushed) {
  Device a(server->port(), kStart);
  a.sign_in("bea@example.com");
  a.drain();

  Device b(server->port(), kStart + 60000);
  const std::string welcome = b.store->notes().at(0).id;
  const std::string folder = b.store->folders().at(0).id;
  std::string personal;
  // Takes the last section that is not the inbox, meaning the starter section other than the
  // inbox.
  for (const auto& s : b.store->task_sections()) {
    if (s.id != kInboxSectionId) personal = s.id;
  }
  b.store->update_note(welcome, "My own notes", R"({"type":"doc","content":[]})");
  b.store->create_task("In B's own section", std::nullopt, personal);
  b.drain();
  b.sign_in("bea@example.com");
  EXPECT_EQ(b.store->sync_state(), "idle");
  ASSERT_TRUE(b.task_titled("In B's own section"));
  const auto notes = b.live_notes();
  EXPECT_NE(std::find(notes.begin(), notes.end(), "My own notes|" + welcome), notes.end());
  // B's starter note, edited, and its section, used, are kept alongside the account's items. The
  // test expects two folders, one of which is B's starter folder.
  EXPECT_EQ(b.live_notes().size(), 2u);  // the account's welcome note and B's edited one
  EXPECT_EQ(b.live_folders().size(), 2u);
  EXPECT_TRUE(b.store->find_section(personal));

  EXPECT_EQ(a.sync(), "idle");
  EXPECT_EQ(a.live_notes(), b.live_notes());
  EXPECT_EQ(a.live_folders(), b.live_folders());
  EXPECT_EQ(a.live_sections(), b.live_sections());
  const auto folders = a.live_folders();
  EXPECT_NE(std::find(folders.begin(), folders.end(), "Personal|" + folder), folders.end());
}

TEST_F(AccountSyncServerTest, PullsInPagesBringEveryRecord) {
  // Pages of 3 make both the first full pull (10 tasks plus starter content) and the later pull of
  // 7 new tasks span several pages.
  start_server({"--pull-page-size", "3"});
  Device a(server->port(), kStart);
  a.sign_in("page@example.com");
  for (int i = 0; i < 10; ++i) a.store->create_inbox_task("Task " + std::to_string(i));
  a.drain();

  Device b(server->port(), kStart + 60000);
  b.sign_in("page@example.com");
  EXPECT_EQ(b.store->sync_state(), "idle");
  EXPECT_EQ(b.live_tasks(), a.live_tasks());
  EXPECT_EQ(b.live_folders(), a.live_folders());
  EXPECT_EQ(b.live_notes(), a.live_notes());

  for (int i = 10; i < 17; ++i) a.store->create_inbox_task("Task " + std::to_string(i));
  a.drain();
  EXPECT_EQ(b.sync(), "idle");
  EXPECT_EQ(b.live_tasks(), a.live_tasks());
}

TEST_F(AccountSyncServerTest, TheLargestNoteAWriteAcceptsSyncs) {
  Device a(server->port(), kStart);
  a.sign_in("big@example.com");
  const auto id = *a.store->create_note(std::nullopt, "Big");
  // `frame` is the payload size with an empty JSON string as the document. The padding adds
  // kMaxPayloadBytes - frame characters, so the whole payload is exactly kMaxPayloadBytes, the
  // largest a write accepts.
  const std::size_t frame = note_payload("Big", std::nullopt, R"("")").size();
  const std::string largest = "\"" + std::string(kMaxPayloadBytes - frame, 'x') + "\"";
  a.store->update_note(id, "Big", largest);
  a.drain();
  EXPECT_EQ(a.store->sync_state(), "idle");
  EXPECT_TRUE(a.db->dirty_records().empty());
  EXPECT_TRUE(a.store->sync_refused().empty());

  Device b(server->port(), kStart + 1000);
  b.sign_in("big@example.com");
  const auto it = std::find_if(b.store->notes().begin(), b.store->notes().end(),
                               [&](const Note& n) { return n.id == id; });
  ASSERT_NE(it, b.store->notes().end());
  EXPECT_EQ(it->document, largest);
}

TEST_F(AccountSyncServerTest, ARecordTheServerRefusesIsSetAsideAndTheOthersSync) {
  Device a(server->port(), kStart);
  a.sign_in("odd@example.com");
  // One row the server refuses (an id longer than it takes), one too large to send at all,
  // and ordinary writes around them.
  const std::string long_id(300, 'l');
  // A copy of an existing note row, so only the id, key and revision differ. dirty = 1 makes the
  // next sync try to push it.
  Record odd = a.db->get_record("note:" + a.store->notes().at(0).id).value();
  odd.pk = "note:" + long_id;
  odd.id = long_id;
  odd.revision = "odd-1";
  odd.dirty = 1;
  a.db->put_record(odd);
  Record huge = odd;
  huge.id = "huge";
  huge.pk = "note:huge";
  // One character over the server's ciphertext limit, so it is set aside without being sent.
  huge.ciphertext = std::string(kServerMaxCiphertextChars + 1, 'A');
  a.db->put_record(huge);
  a.store->create_inbox_task("Goes through");
  a.drain();

  EXPECT_EQ(a.store->sync_state(), "idle");
  const auto refused = a.store->sync_refused();
  // The oversized row is listed first, then the one the server refused, each with its reason.
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0].id, "huge");
  EXPECT_EQ(refused[0].reason,
            "Too large to sync (4.2 MB encrypted; the server takes at most 4 MiB per item). It stays on this device; "
            "shorten it to sync it.");
  EXPECT_EQ(refused[1].kind, "note");
  EXPECT_EQ(refused[1].id, long_id);
  EXPECT_EQ(refused[1].reason, "The server refused it: id must be a non-empty string of at most 200 characters");
  const auto dirty = a.db->dirty_records();
  // Both set-aside rows stay dirty, while every other write was pushed.
  ASSERT_EQ(dirty.size(), 2u);  // only the two set aside

  Device b(server->port(), kStart + 1000);
  b.sign_in("odd@example.com");
  EXPECT_TRUE(b.task_titled("Goes through"));

  // Later syncs go on; the refusals stay shown until the records change.
  a.store->create_inbox_task("Later");
  a.drain();
  EXPECT_EQ(a.store->sync_state(), "idle");
  EXPECT_EQ(a.store->sync_refused().size(), 2u);
  EXPECT_EQ(b.sync(), "idle");
  EXPECT_TRUE(b.task_titled("Later"));

  // Shrunk (written again), the large one is sent and its refusal goes away.
  Record smaller = a.db->get_record("note:huge").value();
  // Gives the large row the ciphertext of a row the server takes, plus a new revision. It is still
  // dirty from the copy, so the next sync sends it and clears its refusal.
  smaller.ciphertext = a.db->get_record(odd.pk)->ciphertext;
  smaller.revision = "huge-2";
  a.db->put_record(smaller);
  EXPECT_EQ(a.sync(), "idle");
  ASSERT_EQ(a.store->sync_refused().size(), 1u);
  EXPECT_EQ(a.store->sync_refused()[0].id, long_id);
  EXPECT_EQ(a.db->get_record("note:huge")->dirty, 0);
}

TEST_F(AccountSyncServerTest, APushOverTheServersBodyLimitIsSplitAndAnOversizedRecordSetAside) {
  // Each of the three 120000-character notes fits the 300000-byte body limit, but together they do
  // not, so the push must be split. The 400000-character note exceeds the limit on its own and is
  // refused by the server.
  start_server({"--max-body-bytes", "300000"});
  Device a(server->port(), kStart);
  a.sign_in("split@example.com");
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    const auto id = *a.store->create_note(std::nullopt, "Note " + std::to_string(i));
    a.store->update_note(id, "Note " + std::to_string(i), "\"" + std::string(120000, 'a' + i) + "\"");
    ids.push_back(id);
  }
  const auto too_big = *a.store->create_note(std::nullopt, "Too big for this server");
  a.store->update_note(too_big, "Too big for this server", "\"" + std::string(400000, 'z') + "\"");
  a.drain();
  EXPECT_EQ(a.store->sync_state(), "idle");
  ASSERT_EQ(a.store->sync_refused().size(), 1u);
  EXPECT_EQ(a.store->sync_refused()[0].id, too_big);
  EXPECT_EQ(a.store->sync_refused()[0].reason,
            "The server refused it: Request body too large (limit 300000 bytes)");
  for (const auto& id : ids) EXPECT_EQ(a.db->get_record("note:" + id)->dirty, 0) << id;
}

}  // namespace
}  // namespace wendrix
