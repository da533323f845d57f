// The sync engine of the workspace store against a real HTTP endpoint on
// 127.0.0.1, scripted per test: what is sent when, the push and its revision
// check, the pull with its cursor and conflict rule, garbage answers, single
// flight and the triggers.
#include <gtest/gtest.h>
#include <httplib.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/state_json.h"
#include "core/sync_limits.h"
#include "core/tests/store_fixture.h"

namespace wendrix {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::StoreTest;

// What the endpoint saw of one request, recorded on the server thread.
struct SeenRequest {
  std::string method;
  std::string target;
  std::string authorization;
  std::string body;
};

// Sets the status and a JSON body.
void reply(httplib::Response& res, const std::string& text, int status = 200) {
  res.status = status;
  res.set_content(text, "application/json");
}

// Accepts every pushed record.
void accept_all(const httplib::Request& req, httplib::Response& res) {
  // at() throws on a body without records or on a record without kind or id.
  const json pushed = json::parse(req.body);
  json accepted = json::array();
  // Answers with one kind and id pair for each pushed record, in pushed order.
  for (const auto& r : pushed.at("records")) accepted.push_back({{"kind", r.at("kind")}, {"id", r.at("id")}});
  reply(res, json{{"accepted", accepted}}.dump());
}

// The server's sync endpoint: POST /api/sync/ (push) and GET /api/sync/ (pull).
// By default a push is accepted whole and a pull returns nothing new with the
// cursor "c1".
class SyncEndpoint {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  SyncEndpoint() {
    // Both routes go through serve(), which records the request and then runs the handler
    // currently set for that route.
    server_.Post("/api/sync/", [this](const httplib::Request& req, httplib::Response& res) { serve(push_, req, res); });
    server_.Get("/api/sync/", [this](const httplib::Request& req, httplib::Response& res) { serve(pull_, req, res); });
    // With a keep-alive count of 1, each connection serves one request and is then closed.
    server_.set_keep_alive_max_count(1);
    // Binds a free port on loopback and records it for url().
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits up to 500 × 10 ms, about 5 s, for the server thread to start listening.
    for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(10ms);
  }
  ~SyncEndpoint() {
    // The gate is opened first so that a handler held on it returns; otherwise stop and join would
    // wait for the gate's timeout.
    open_gate();
    server_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void on_push(Handler h) { set(push_, std::move(h)); }
  void on_pull(Handler h) { set(pull_, std::move(h)); }
  void pull_answers(const json& answer) {
    // The answer is dumped once, and every pull gets the same text.
    on_pull([text = answer.dump()](const httplib::Request&, httplib::Response& res) { reply(res, text); });
  }

  std::vector<SeenRequest> seen() {
    // Returns a copy under the lock, because handlers append from the server thread.
    std::lock_guard lock(mutex_);
    return seen_;
  }
  int count(const std::string& method) {
    int n = 0;
    // Counts recorded requests by HTTP method.
    for (const auto& s : seen()) n += s.method == method;
    return n;
  }
  void forget() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }
  // A handler waiting on the gate is held until the test opens it (at most 5 s).
  void open_gate() {
    std::lock_guard lock(mutex_);
    // The gate is never closed again, so later waits pass at once.
    gate_open_ = true;
    gate_.notify_all();
  }
  void wait_gate() {
    std::unique_lock lock(mutex_);
    // Returns after 5 s even if the gate is never opened, so a stuck test still ends.
    gate_.wait_for(lock, 5s, [this] { return gate_open_; });
  }

 private:
  void set(Handler& slot, Handler h) {
    std::lock_guard lock(mutex_);
    slot = std::move(h);
  }
  // The request is recorded and the handler copied under the lock, but the handler runs outside
  // it. A handler waiting on the gate needs that same mutex, and the test may also replace
  // handlers while one is running.
  void serve(const Handler& slot, const httplib::Request& req, httplib::Response& res) {
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      seen_.push_back({req.method, req.target, req.get_header_value("Authorization"), req.body});
      handler = slot;
    }
    handler(req, res);
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  std::mutex mutex_;
  std::condition_variable gate_;
  bool gate_open_ = false;
  Handler push_ = accept_all;
  Handler pull_ = [](const httplib::Request&, httplib::Response& res) {
    reply(res, R"({"records":[],"cursor":"c1"})");
  };
  std::vector<SeenRequest> seen_;
};

// Three times in rising order, kT1 < kT2 < kT3, for the conflict rule cases.
constexpr const char* kT1 = "2026-01-01T10:00:00.000Z";
constexpr const char* kT2 = "2026-01-02T10:00:00.000Z";
constexpr const char* kT3 = "2026-01-03T10:00:00.000Z";

// A received wire record with opaque sealed fields tagged `tag`.
json wire(const std::string& kind, const std::string& id, const std::string& updated_at, const std::string& tag) {
  // ciphertext, nonce and revision all carry the tag, so a stored row shows which received record
  // it came from.
  return {{"id", id},
          {"kind", kind},
          {"parent_id", nullptr},
          {"ciphertext", "ct-" + tag},
          {"nonce", "n-" + tag},
          {"revision", "rev-" + tag},
          {"updated_at", updated_at},
          {"deleted", false},
          {"server_updated_at", "2026-02-01T00:00:00.000Z"}};
}

// The store's sync coroutines run on `io`. They talk to the endpoint through a real ApiClient, and
// the network status and timers are driven by hand.
class SyncEngineTest : public StoreTest {
 protected:
  // open() creates a new store without account services, so any test that reopens must call
  // attach() again.
  SyncEngineTest() { attach(); }

  void attach() { store->attach_account_services({io.get_executor(), &api, &sessions, &network, &timers}); }
  // Starts the store signed out, with the seeded rows already clean.
  void start() {
    // settle() runs any sync that bootstrap started, and clearing every dirty flag afterwards
    // means tests see only the rows they dirty themselves.
    store->bootstrap();
    settle();
    db->exec("UPDATE records SET dirty = 0");
  }
  // Runs the loop until every started sync has ended.
  void settle() {
    // restart() is needed because run() returns once the context runs out of work and leaves it
    // stopped.
    io.restart();
    io.run();
  }
  template <class T>
  T run(asio::awaitable<T> work) {
    // use_future lets get() return the coroutine's value or rethrow its exception once the loop
    // has drained.
    auto result = asio::co_spawn(io, std::move(work), asio::use_future);
    settle();
    return result.get();
  }
  void sync() { run(store->sync_now()); }
  json session() const {
    // The session carries the vault key already in the credential store, so rows sealed before
    // login stay readable.
    return {{"token", "tok-1"}, {"vault_key", *credentials->read(kVaultKeyItem)}, {"user", {{"id", 7}}}};
  }
  void sign_in() {
    run(store->login(session()));
    ASSERT_EQ(store->sync_state(), "idle");
    // Requests made by the login itself are forgotten, so tests count only their own.
    endpoint.forget();
  }

  Record put_row(const std::string& id, const std::string& updated_at, int dirty, const std::string& kind = "note") {
    // Writes a row directly, bypassing the store. Its pk is kind:id and its sealed fields are
    // tagged with the id, so a pushed record can be traced back to the row.
    Record r{kind + ":" + id, id,           kind,  std::nullopt, "ct-local-" + id, "n-local-" + id, "rev-local-" + id,
             updated_at,      std::nullopt, false, dirty};
    db->put_record(r);
    return r;
  }
  // value() throws if the row does not exist.
  int dirty(const std::string& pk) { return db->get_record(pk).value().dirty; }
  static std::string text_of(const Record& r) {
    // Joins every field, with "~" for an absent optional, so a single string comparison covers the
    // whole row.
    return r.pk + "|" + r.id + "|" + r.kind + "|" + r.parent_id.value_or("~") + "|" + r.ciphertext + "|" + r.nonce +
           "|" + r.revision + "|" + r.client_updated_at + "|" + r.server_updated_at.value_or("~") + "|" +
           std::to_string(r.deleted) + "|" + std::to_string(r.dirty);
  }
  // Every row, every field: compared before and after to show nothing changed.
  std::string rows_text() {
    std::string all;
    db->for_each_record([&](const Record& r) { all += text_of(r) + "\n"; });
    return all;
  }
  // The cursor is stored as the JSON text of what the server returned, so the text c1 is read back
  // with its quotes and a number without them.
  std::optional<std::string> cursor() { return db->get_meta("syncCursor"); }
  std::vector<json> pushed_records() {
    std::vector<json> out;
    for (const auto& s : endpoint.seen()) {
      // The records array of each POST, in the order the pushes were sent.
      if (s.method == "POST") out.push_back(json::parse(s.body)["records"]);
    }
    return out;
  }

  // Waits on the store's loop until the endpoint holds a push, then writes the
  // note again and lets the push be answered.
  asio::awaitable<void> rewrite_note_during_push(std::string note_id) {
    // Runs on the store's loop. Because the push handler is held at the gate, the update below
    // happens after the push was sent but before its answer arrives.
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Polls every 10 ms, up to 500 times, until the endpoint holds a POST.
    for (int i = 0; i < 500 && endpoint.count("POST") == 0; ++i) {
      timer.expires_after(10ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
    store->update_note(note_id, "Second", "{}");
    // Releases the held push handler, which then accepts everything.
    endpoint.open_gate();
  }

  SyncEndpoint endpoint;
  // api is declared after endpoint because its initializer reads endpoint.url().
  ApiClient api{endpoint.url()};
  SessionStore sessions{*credentials, nullptr};
  ManualNetworkStatus network;
  // The timers follow the same manual clock as the store.
  ManualTimers timers{clock};
  asio::io_context io;
};

TEST_F(SyncEngineTest, WithoutSessionOrNetworkNothingIsSent) {
  enum class Account { kNever, kSignedOut, kSignedInOffline };
  const struct {
    const char* name;
    Account account;
    bool online;
    const char* state;
  } cases[] = {
      {"never signed in, online", Account::kNever, true, "idle"},
      {"never signed in, offline", Account::kNever, false, "offline"},
      {"signed out after a sign-in", Account::kSignedOut, true, "idle"},
      {"signed in, offline", Account::kSignedInOffline, false, "offline"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from no saved session and a fresh store, re-attached and online, so cases
    // do not affect each other.
    sessions.clear();
    open();
    attach();
    network.set(true);
    start();
    if (c.account == Account::kSignedOut) {
      sign_in();
      // Logging out must also drop the saved session.
      run(store->logout());
      EXPECT_FALSE(sessions.load());
    }
    network.set(c.online);
    // Logging in while offline must send nothing either.
    if (c.account == Account::kSignedInOffline) run(store->login(session()));
    endpoint.forget();
    // A dirty row written after the setup must stay dirty when no request could be made.
    put_row("n1", kT1, 1);
    sync();
    EXPECT_TRUE(endpoint.seen().empty());
    // The state is offline only when the network is down; without a session it stays idle.
    EXPECT_EQ(store->sync_state(), c.state);
    EXPECT_EQ(dirty("note:n1"), 1);
  }
}

TEST_F(SyncEngineTest, NetworkLostIsOfflineAtOnceAndRegainedStartsASync) {
  start();
  sign_in();
  network.set(false);
  // The store goes offline as soon as it is told, without running the loop.
  store->network_changed(false);
  EXPECT_EQ(store->sync_state(), "offline");
  settle();
  EXPECT_TRUE(endpoint.seen().empty());

  network.set(true);
  // Regaining the network starts a sync by itself. With no dirty rows that sync is a single pull.
  store->network_changed(true);
  settle();
  EXPECT_EQ(endpoint.count("GET"), 1);
  EXPECT_EQ(store->sync_state(), "idle");
}

TEST_F(SyncEngineTest, HiddenWindowTickDoesNothingShownWindowTickSyncs) {
  start();
  sign_in();
  store->set_window_visible(false);
  // A tick while the window is hidden sends nothing.
  store->sync_tick();
  settle();
  EXPECT_TRUE(endpoint.seen().empty());

  store->set_window_visible(true);
  store->sync_tick();
  settle();
  EXPECT_EQ(endpoint.count("GET"), 1);
}

TEST_F(SyncEngineTest, RepeatingTimerSyncsEveryIntervalWhileShownAndStopsWhenTold) {
  start();
  sign_in();
  store->set_window_visible(false);
  store->start_sync_timer(std::chrono::milliseconds(20000));
  // While hidden, the ticks at 20, 40 and 60 s send nothing. The timer keeps its rhythm, so the
  // next tick falls 20 s after the last one.
  timers.advance(60s);
  settle();
  EXPECT_TRUE(endpoint.seen().empty());

  store->set_window_visible(true);
  // At 19999 ms after the 60 s mark no tick is due, and 1 ms later the tick at 80 s syncs.
  timers.advance(19999ms);
  settle();
  EXPECT_TRUE(endpoint.seen().empty()) << "the next tick is a whole interval after the last";
  timers.advance(1ms);
  settle();
  EXPECT_EQ(endpoint.count("GET"), 1);
  for (int i = 0; i < 2; ++i) {
    timers.advance(20s);
    settle();
  }
  EXPECT_EQ(endpoint.count("GET"), 3);  // it repeats

  store->stop_sync_timer();
  // Stopping leaves no timer running, and the following 100 s send nothing.
  EXPECT_EQ(timers.running(), 0u);
  endpoint.forget();
  timers.advance(100s);
  settle();
  EXPECT_TRUE(endpoint.seen().empty());
}

TEST_F(SyncEngineTest, StartingTheTimerAgainReplacesIt) {
  start();
  sign_in();
  store->start_sync_timer(std::chrono::milliseconds(20000));
  store->start_sync_timer(std::chrono::milliseconds(20000));
  // Starting again replaces the first timer rather than adding a second, so one interval gives
  // exactly one pull.
  EXPECT_EQ(timers.running(), 1u);
  timers.advance(20s);
  settle();
  EXPECT_EQ(endpoint.count("GET"), 1);
}

TEST_F(SyncEngineTest, WithoutDirtyRowsOnlyThePullIsSent) {
  start();
  sign_in();
  sync();
  const auto seen = endpoint.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  // The session token is sent as a Token authorization header.
  EXPECT_EQ(seen[0].authorization, "Token tok-1");
  EXPECT_EQ(store->sync_state(), "idle");
}

TEST_F(SyncEngineTest, CursorIsStoredAsReturnedAndSentPercentEncoded) {
  start();
  const struct {
    json cursor;
    const char* query;
  } cases[] = {
      {"a+b/c=d", "a%2Bb%2Fc%3Dd"},
      {"2026-01-01T00:00:00.000Z 7&x", "2026-01-01T00%3A00%3A00.000Z%207%26x"},
      {42, "42"},
      {"plain_1-2.3~", "plain_1-2.3~"},
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cursor.dump());
    endpoint.pull_answers({{"records", json::array()}, {"cursor", c.cursor}});
    // Only the first case logs in. Its first pull has no since parameter, and the cursor it
    // returns is stored.
    if (first) {
      run(store->login(session()));
      // The first pull of the device asks for everything.
      ASSERT_EQ(endpoint.seen().size(), 1u);
      EXPECT_EQ(endpoint.seen()[0].target, "/api/sync/");
      first = false;
    } else {
      // Later cases send the previous cursor and receive the case's new one.
      sync();
    }
    EXPECT_EQ(cursor(), c.cursor.dump());
    endpoint.forget();
    sync();
    ASSERT_EQ(endpoint.seen().size(), 1u);
    // For the first case, the stored "a+b/c=d" is sent as ?since=a%2Bb%2Fc%3Dd.
    EXPECT_EQ(endpoint.seen()[0].target, std::string("/api/sync/?since=") + c.query);
  }
}

TEST_F(SyncEngineTest, PushCarriesEveryDirtyRowAndClearsOnlyAcceptedOnes) {
  start();
  sign_in();
  Record task = put_row("t1", kT1, 1, "task");
  task.parent_id = "section-1";
  task.deleted = true;
  // The task row is written again with a parent and the deleted flag, to show both on the wire.
  db->put_record(task);
  put_row("n1", kT2, 1);
  // A clean row is not pushed.
  put_row("clean", kT2, 0);
  endpoint.on_push([](const httplib::Request&, httplib::Response& res) {
    // The server accepts t1 and names a record it never received, and that name is ignored. n1 is
    // not named, so it stays dirty.
    reply(res, R"({"accepted":[{"kind":"task","id":"t1"},{"kind":"note","id":"elsewhere"}]})");
  });
  sync();
  EXPECT_EQ(store->sync_state(), "idle");
  const auto seen = endpoint.seen();
  ASSERT_EQ(seen.size(), 2u);
  // The push is sent before the pull.
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api/sync/");
  EXPECT_EQ(seen[0].authorization, "Token tok-1");
  EXPECT_EQ(seen[1].method, "GET");

  // Wire fields in their order, `parent_id` null when absent.
  const auto sent = nlohmann::ordered_json::parse(seen[0].body)["records"];
  ASSERT_EQ(sent.size(), 2u);
  std::vector<std::string> texts;
  for (const auto& r : sent) texts.push_back(r.dump());
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts[0], std::string(R"({"id":"n1","kind":"note","parent_id":null,"ciphertext":"ct-local-n1",)") +
                          R"("nonce":"n-local-n1","revision":"rev-local-n1","updated_at":")" + kT2 +
                          R"(","deleted":false})");
  EXPECT_EQ(texts[1], std::string(R"({"id":"t1","kind":"task","parent_id":"section-1","ciphertext":"ct-local-t1",)") +
                          R"("nonce":"n-local-t1","revision":"rev-local-t1","updated_at":")" + kT1 +
                          R"(","deleted":true})");

  // Only the dirty flag of the accepted row changes.
  Record expected = task;
  // The accepted row is compared field by field: only its dirty flag changes.
  expected.dirty = 0;
  EXPECT_EQ(text_of(db->get_record("task:t1").value()), text_of(expected));
  EXPECT_EQ(dirty("note:n1"), 1);

  // The row the server did not take goes with the next push.
  endpoint.forget();
  endpoint.on_push(accept_all);
  sync();
  const auto again = pushed_records();
  // Only n1 is left, so the next push holds one record.
  ASSERT_EQ(again.size(), 1u);
  ASSERT_EQ(again[0].size(), 1u);
  EXPECT_EQ(again[0][0]["id"], "n1");
  EXPECT_EQ(dirty("note:n1"), 0);
}

TEST_F(SyncEngineTest, RowWrittenAgainWhilePushIsUnderWayStaysDirty) {
  start();
  sign_in();
  const std::string note_id = store->notes().at(0).id;
  const std::string folder_id = store->create_folder("Work").value();
  store->update_note(note_id, "First", "{}");
  // The push handler waits at the gate, leaving the push unanswered until the coroutine has
  // written the note again.
  endpoint.on_push([this](const httplib::Request& req, httplib::Response& res) {
    endpoint.wait_gate();
    accept_all(req, res);
  });
  // The writes above ask for a sync of their own, and settle() runs it together with the
  // coroutine.
  asio::co_spawn(io, rewrite_note_during_push(note_id), asio::detached);
  settle();

  EXPECT_EQ(endpoint.count("POST"), 1);
  EXPECT_EQ(store->sync_state(), "idle");
  // The folder's pushed revision is the current one, so its acceptance clears it.
  EXPECT_EQ(dirty("folder:" + folder_id), 0);
  const auto note = db->get_record("note:" + note_id).value();
  // The note was written again during the push, so its row revision no longer matches the accepted
  // one and it stays dirty.
  EXPECT_EQ(note.dirty, 1);
  std::string pushed_revision;
  const auto first_push = pushed_records().at(0);
  for (const auto& r : first_push) {
    if (r["id"] == note_id) pushed_revision = r["revision"].get<std::string>();
  }
  EXPECT_FALSE(pushed_revision.empty());
  // Its pushed revision differs from the one now in the row.
  EXPECT_NE(pushed_revision, note.revision);
  const auto shown =
      std::find_if(store->notes().begin(), store->notes().end(), [&](const Note& n) { return n.id == note_id; });
  ASSERT_NE(shown, store->notes().end());
  EXPECT_EQ(shown->title, "Second");

  // The next sync carries the second write.
  endpoint.forget();
  sync();
  const auto next = pushed_records();
  ASSERT_EQ(next.size(), 1u);
  ASSERT_EQ(next[0].size(), 1u);
  // The next push carries the note once, at its current revision.
  EXPECT_EQ(next[0][0]["revision"], note.revision);
  EXPECT_EQ(dirty("note:" + note_id), 0);
}

TEST_F(SyncEngineTest, ReceivedRowsFollowTheConflictRule) {
  start();
  sign_in();
  // A readable note from another device: the welcome note's payload under a new id.
  const auto welcome = db->get_record("note:" + store->notes().at(0).id).value();
  const struct {
    const char* name;
    const char* id;
    // A dirty local row is never replaced. A clean one is replaced when the received time is equal
    // or later. A pk that is not known locally is stored.
    std::optional<int> local_dirty;  // none: no local row
    const char* local_time;
    const char* received_time;
    bool replaced;
  } cases[] = {
      {"local dirty, received newer", "d-newer", 1, kT1, kT3, false},
      {"local dirty, received older", "d-older", 1, kT3, kT1, false},
      {"local clean and older", "c-older", 0, kT1, kT2, true},
      {"local clean, equal time", "c-equal", 0, kT2, kT2, true},
      {"local clean and newer", "c-newer", 0, kT3, kT2, false},
      {"unknown pk", "from-server", std::nullopt, "", kT2, true},
  };
  json records = json::array();
  for (const auto& c : cases) {
    if (c.local_dirty) put_row(c.id, c.local_time, *c.local_dirty);
    json w = wire("note", c.id, c.received_time, std::string("srv-") + c.id);
    // Only rows that the store will show get the welcome note's readable sealed payload. Local
    // rows keep their placeholder texts.
    if (!c.local_dirty) {
      w["ciphertext"] = welcome.ciphertext;
      w["nonce"] = welcome.nonce;
    }
    records.push_back(w);
  }
  std::vector<std::string> before;
  for (const auto& c : cases)
    before.push_back(c.local_dirty ? text_of(*db->get_record(std::string("note:") + c.id)) : "");
  // The push accepts nothing, so the dirty local rows stay dirty while the pull is applied.
  endpoint.on_push([](const httplib::Request&, httplib::Response& res) { reply(res, R"({"accepted":[]})"); });
  endpoint.pull_answers({{"records", records}, {"cursor", "c2"}});
  sync();
  EXPECT_EQ(store->sync_state(), "idle");

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto row = db->get_record(std::string("note:") + c.id);
    ASSERT_TRUE(row);
    if (c.replaced) {
      const auto& w = records[i];
      // A replaced row takes every wire field, with server_updated_at from the wire and dirty 0.
      const Record expected{row->pk,
                            c.id,
                            "note",
                            std::nullopt,
                            w["ciphertext"].get<std::string>(),
                            w["nonce"].get<std::string>(),
                            w["revision"].get<std::string>(),
                            c.received_time,
                            "2026-02-01T00:00:00.000Z",
                            false,
                            0};
      EXPECT_EQ(text_of(*row), text_of(expected));
    } else {
      EXPECT_EQ(text_of(*row), before[i]);
    }
  }
  // Stored as the JSON text of the returned cursor.
  EXPECT_EQ(cursor(), "\"c2\"");
  // The sync ends by loading the table again: the received note is shown.
  EXPECT_TRUE(
      std::any_of(store->notes().begin(), store->notes().end(), [](const Note& n) { return n.id == "from-server"; }));
}

TEST_F(SyncEngineTest, PullFailingAfterPushLeavesAcceptedRowsCleanAndCursorAsItWas) {
  start();
  sign_in();
  ASSERT_EQ(cursor(), "\"c1\"");
  put_row("n1", kT1, 1);
  endpoint.on_pull([](const httplib::Request&, httplib::Response& res) { reply(res, R"({"detail":"down"})", 503); });
  sync();
  EXPECT_EQ(store->sync_state(), "error");
  EXPECT_EQ(endpoint.count("POST"), 1);
  // The push was accepted before the pull failed, so n1 stays clean even though the sync as a
  // whole failed.
  EXPECT_EQ(dirty("note:n1"), 0);
  // The cursor does not move on a failed pull.
  EXPECT_EQ(cursor(), "\"c1\"");

  // The next trigger tries again from the old cursor.
  endpoint.pull_answers({{"records", json::array()}, {"cursor", "c2"}});
  endpoint.forget();
  sync();
  EXPECT_EQ(store->sync_state(), "idle");
  // The retry asks from the old cursor, c1.
  EXPECT_EQ(endpoint.seen().back().target, "/api/sync/?since=c1");
  EXPECT_EQ(cursor(), "\"c2\"");
}

TEST_F(SyncEngineTest, GarbageAnswersFailTheSyncAndChangeNothing) {
  start();
  sign_in();
  // d1 would be pushed and k1 replaced if any answer were taken, so an unchanged table shows
  // nothing was applied.
  put_row("d1", kT1, 1);
  put_row("k1", kT1, 0);
  // A valid record that would replace "k1", sent ahead of the broken parts.
  const json good = wire("note", "k1", kT2, "good");
  // Builds a page holding the good record and a copy of x1 that is missing one field or has one
  // field of the wrong type.
  auto broken = [&](const char* drop, const char* key = nullptr, json value = nullptr) {
    json w = wire("note", "x1", kT2, "x");
    if (drop) w.erase(drop);
    if (key) w[key] = value;
    return json{{"records", {good, w}}, {"cursor", "c9"}}.dump();
  };
  const struct {
    const char* name;
    bool in_push;
    int status;
    std::string body;
  } cases[] = {
      {"push: not JSON", true, 200, "<html>ok</html>"},
      {"push: no accepted", true, 200, "{}"},
      {"push: accepted not a list", true, 200, R"({"accepted":{"kind":"note","id":"d1"}})"},
      {"push: accepted entry without id", true, 200, R"({"accepted":[{"kind":"note"}]})"},
      {"push: server error", true, 500, R"({"detail":"boom"})"},
      {"pull: not JSON", false, 200, "Service unavailable"},
      {"pull: no records", false, 200, R"({"cursor":"c9"})"},
      {"pull: records not a list", false, 200, R"({"records":{},"cursor":"c9"})"},
      {"pull: no cursor", false, 200, json{{"records", {good}}}.dump()},
      {"pull: null cursor", false, 200, json{{"records", {good}}, {"cursor", nullptr}}.dump()},
      {"pull: record not an object", false, 200, json{{"records", {good, "x"}}, {"cursor", "c9"}}.dump()},
      {"pull: record without revision", false, 200, broken("revision")},
      {"pull: record without deleted", false, 200, broken("deleted")},
      {"pull: numeric id", false, 200, broken(nullptr, "id", 5)},
      {"pull: deleted as text", false, 200, broken(nullptr, "deleted", "false")},
      {"pull: null updated_at", false, 200, broken(nullptr, "updated_at", nullptr)},
      {"pull: parent_id a number", false, 200, broken(nullptr, "parent_id", 3)},
      {"pull: has_more not true or false", false, 200,
       json{{"records", {good}}, {"cursor", "c9"}, {"has_more", "yes"}}.dump()},
      {"push: refused, naming no record", true, 400, R"({"detail":"Malformed JSON body"})"},
  };
  // Answers a push while taking no record, so d1 stays dirty in the pull cases.
  const SyncEndpoint::Handler accept_none = [](const httplib::Request&, httplib::Response& res) {
    reply(res, R"({"accepted":[]})");
  };
  // A pull with no records that keeps the cursor at c1.
  const SyncEndpoint::Handler nothing_new = [](const httplib::Request&, httplib::Response& res) {
    reply(res, R"({"records":[],"cursor":"c1"})");
  };
  const auto rows_before = rows_text();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Captures the case by reference; each round replaces both handlers before the next case is
    // used.
    const SyncEndpoint::Handler garbage = [&c](const httplib::Request&, httplib::Response& res) {
      reply(res, c.body, c.status);
    };
    endpoint.on_push(c.in_push ? garbage : accept_none);
    endpoint.on_pull(c.in_push ? nothing_new : garbage);
    endpoint.forget();
    sync();
    EXPECT_EQ(store->sync_state(), "error");
    ASSERT_TRUE(store->sync_error());
    EXPECT_FALSE(store->sync_error()->empty());
    // None of these answers sets a record aside.
    EXPECT_TRUE(store->sync_refused().empty());
    // A failed push stops the sync before the pull.
    EXPECT_EQ(endpoint.count("GET"), c.in_push ? 0 : 1);
    EXPECT_EQ(rows_text(), rows_before);
    EXPECT_EQ(cursor(), "\"c1\"");
  }
}

TEST_F(SyncEngineTest, RecordsOfAnUnknownKindAreStoredAndCarried) {
  start();
  sign_in();
  // The record's kind is not one of the store's record kinds.
  endpoint.pull_answers({{"records", {wire("whiteboard", "w1", kT2, "wb")}}, {"cursor", "c2"}});
  sync();
  EXPECT_EQ(store->sync_state(), "idle");
  const auto stored = db->get_record("whiteboard:w1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->ciphertext, "ct-wb");
  // The record is stored as received and marked clean.
  EXPECT_EQ(stored->dirty, 0);

  // Marking it dirty shows it is pushed back unchanged, with its ciphertext and revision as
  // received.
  db->set_record_dirty("whiteboard:w1", 1);
  endpoint.forget();
  sync();
  const auto pushed = pushed_records();
  ASSERT_EQ(pushed.size(), 1u);
  ASSERT_EQ(pushed[0].size(), 1u);
  EXPECT_EQ(pushed[0][0]["kind"], "whiteboard");
  EXPECT_EQ(pushed[0][0]["ciphertext"], "ct-wb");
  EXPECT_EQ(pushed[0][0]["revision"], "rev-wb");
  EXPECT_EQ(dirty("whiteboard:w1"), 0);
}

TEST_F(SyncEngineTest, ConcurrentSyncsShareOne) {
  start();
  sign_in();
  put_row("n1", kT1, 1);
  // Both syncs are spawned before the loop runs, so the second starts while the first is still
  // under way.
  auto first = asio::co_spawn(io, store->sync_now(), asio::use_future);
  auto second = asio::co_spawn(io, store->sync_now(), asio::use_future);
  settle();
  first.get();
  second.get();
  // The two callers share one push and one pull.
  EXPECT_EQ(endpoint.count("POST"), 1);
  EXPECT_EQ(endpoint.count("GET"), 1);
  EXPECT_EQ(store->sync_state(), "idle");
  EXPECT_EQ(dirty("note:n1"), 0);
}

TEST_F(SyncEngineTest, AFailedSyncSaysWhyAndTheNextGoodOneClearsIt) {
  start();
  sign_in();
  endpoint.on_pull([](const httplib::Request&, httplib::Response& res) { reply(res, R"({"detail":"Down for maintenance"})", 503); });
  sync();
  EXPECT_EQ(store->sync_state(), "error");
  // The message is taken from the answer's detail, and the syncError member carries the same text.
  EXPECT_EQ(store->sync_error(), "Down for maintenance");
  EXPECT_EQ(member_json(*store, "syncError"), "Down for maintenance");
  endpoint.pull_answers({{"records", json::array()}, {"cursor", "c2"}});
  sync();
  EXPECT_EQ(store->sync_state(), "idle");
  // A good sync clears the error, and the member then reads null.
  EXPECT_FALSE(store->sync_error());
  EXPECT_TRUE(member_json(*store, "syncError").is_null());
}

TEST_F(SyncEngineTest, TheFirstSyncOfAnAccountPullsEverythingBeforeItPushes) {
  start();
  // n1 is dirty before any sign-in.
  put_row("n1", kT1, 1);
  run(store->login(session()));
  std::vector<std::string> order;
  for (const auto& s : endpoint.seen()) order.push_back(s.method + " " + s.target);
  // The first sync pulls everything before it pushes: a pull without since, then the push, then a
  // pull from the new cursor c1.
  EXPECT_EQ(order, (std::vector<std::string>{"GET /api/sync/", "POST /api/sync/", "GET /api/sync/?since=c1"}));

  // Another account on this device starts from the beginning too.
  run(store->logout());
  endpoint.forget();
  json other = session();
  // A different user id counts as another account, so its first pull again has no since, and it
  // uses the new token.
  other["user"]["id"] = "someone-else";
  other["token"] = "tok-2";
  run(store->login(other));
  ASSERT_FALSE(endpoint.seen().empty());
  EXPECT_EQ(endpoint.seen()[0].target, "/api/sync/");
  EXPECT_EQ(endpoint.seen()[0].authorization, "Token tok-2");
  endpoint.forget();
  sync();
  EXPECT_EQ(endpoint.seen().back().target, "/api/sync/?since=c1");
}

TEST_F(SyncEngineTest, PullFollowsHasMoreUntilTheLastPage) {
  start();
  sign_in();
  endpoint.on_pull([](const httplib::Request& req, httplib::Response& res) {
    // Pages are keyed by the since parameter. An unexpected cursor gets a 400, which would fail
    // the sync.
    const std::string since = req.has_param("since") ? req.get_param_value("since") : "";
    const std::map<std::string, json> pages = {
        {"c1", {{"records", {wire("note", "p1", kT1, "p1")}}, {"cursor", "p1"}, {"has_more", true}}},
        {"p1", {{"records", {wire("note", "p2", kT1, "p2")}}, {"cursor", "p2"}, {"has_more", true}}},
        {"p2", {{"records", {wire("note", "p3", kT1, "p3")}}, {"cursor", "p3"}, {"has_more", false}}},
    };
    const auto it = pages.find(since);
    reply(res, it == pages.end() ? R"({"detail":"unexpected"})" : it->second.dump(), it == pages.end() ? 400 : 200);
  });
  sync();
  EXPECT_EQ(store->sync_state(), "idle");
  std::vector<std::string> targets;
  for (const auto& s : endpoint.seen()) targets.push_back(s.target);
  // Each page is asked for with the cursor the previous page returned, until has_more is false.
  EXPECT_EQ(targets, (std::vector<std::string>{"/api/sync/?since=c1", "/api/sync/?since=p1", "/api/sync/?since=p2"}));
  for (const char* pk : {"note:p1", "note:p2", "note:p3"}) EXPECT_TRUE(db->get_record(pk)) << pk;
  // The cursor of the last page is the one kept.
  EXPECT_EQ(cursor(), "\"p3\"");

  // A page that promises more without moving the cursor would loop for ever.
  endpoint.pull_answers({{"records", json::array()}, {"cursor", "p3"}, {"has_more", true}});
  sync();
  EXPECT_EQ(store->sync_state(), "error");
  // A page promising more under the same cursor fails the sync with this message instead of being
  // asked for again.
  EXPECT_EQ(store->sync_error(), "The server's sync answer is malformed: more records follow but the cursor did not move");
}

TEST_F(SyncEngineTest, PushesGoInBatchesBoundedByCountAndSize) {
  start();
  sign_in();
  for (int i = 0; i < 1201; ++i) put_row("n" + std::to_string(10000 + i), kT1, 1);
  sync();
  EXPECT_EQ(store->sync_state(), "idle");
  std::vector<std::size_t> sizes;
  for (const auto& p : pushed_records()) sizes.push_back(p.size());
  // 1201 rows go in batches of at most 500 records: 500, 500, then 201.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{500, 500, 201}));
  EXPECT_TRUE(db->dirty_records().empty());

  endpoint.forget();
  for (int i = 0; i < 5; ++i) {
    Record r = put_row("big" + std::to_string(i), kT1, 1);
    // Each of these rows carries about 3 MiB of ciphertext.
    r.ciphertext = std::string(3 * 1024 * 1024, 'c');
    db->put_record(r);
  }
  sync();
  sizes.clear();
  for (const auto& p : pushed_records()) sizes.push_back(p.size());
  // The size bound lets two such rows share a batch but not three, so five rows are sent as 2, 2
  // and 1.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2, 1}));
  for (const auto& s : endpoint.seen()) {
    if (s.method == "POST") {
      // Each push body stays within kPushBatchBytes, allowing 64 bytes over.
      EXPECT_LE(s.body.size(), kPushBatchBytes + 64);
    }
  }
  EXPECT_TRUE(db->dirty_records().empty());
}

TEST_F(SyncEngineTest, ARefusedRecordIsSetAsideUntilItIsWrittenAgain) {
  start();
  sign_in();
  put_row("a-good", kT1, 1);
  put_row("b-bad", kT1, 1);
  put_row("c-good", kT1, 1);
  // Refuses every push that holds "b-bad", naming it as the server does.
  endpoint.on_push([](const httplib::Request& req, httplib::Response& res) {
    const json pushed = json::parse(req.body).at("records");
    for (std::size_t i = 0; i < pushed.size(); ++i) {
      if (pushed[i]["id"] == "b-bad" && pushed[i]["revision"] == "rev-local-b-bad") {
        // The answer names the record by its index in the batch, as the server's detail does.
        reply(res, json{{"detail", "records[" + std::to_string(i) + "].kind must be a non-empty string"}}.dump(),
              400);
        return;
      }
    }
    accept_all(req, res);
  });
  sync();
  // Setting one record aside does not fail the sync: the state is idle and no error is set.
  EXPECT_EQ(store->sync_state(), "idle");
  EXPECT_FALSE(store->sync_error());
  EXPECT_EQ(dirty("note:a-good"), 0);
  EXPECT_EQ(dirty("note:c-good"), 0);
  EXPECT_EQ(dirty("note:b-bad"), 1);
  ASSERT_EQ(store->sync_refused().size(), 1u);
  EXPECT_EQ(member_json(*store, "syncRefused"),
            nlohmann::ordered_json::parse(
                R"([{"kind":"note","id":"b-bad","reason":"The server refused it: kind must be a non-empty string"}])"));
  // Two pushes: the batch that was refused, then the same batch without b-bad.
  EXPECT_EQ(endpoint.count("POST"), 2);  // the batch, then the batch without it

  // Not sent again while unchanged, even by another process over the same file.
  endpoint.forget();
  sync();
  EXPECT_EQ(endpoint.count("POST"), 0);
  auto other = std::make_unique<WorkspaceStore>(*db, *credentials, clock, "en-US");
  // This second store is attached without timers and shares the same database, session store and
  // endpoint.
  other->attach_account_services({io.get_executor(), &api, &sessions, &network});
  other->bootstrap();
  settle();
  EXPECT_EQ(endpoint.count("POST"), 0);
  // The second store knows of the refusal from the shared database, not from the first store.
  EXPECT_EQ(other->sync_refused().size(), 1u);

  // Written again, it is tried again; taken, its refusal goes.
  Record again = db->get_record("note:b-bad").value();
  // Writing the row with a new revision makes it eligible to be pushed again.
  again.revision = "rev-2";
  db->put_record(again);
  endpoint.forget();
  sync();
  EXPECT_EQ(endpoint.count("POST"), 1);
  EXPECT_EQ(dirty("note:b-bad"), 0);
  EXPECT_TRUE(store->sync_refused().empty());
  // Once the record is accepted, its refusal is dropped from both the store and the member.
  EXPECT_TRUE(member_json(*store, "syncRefused").empty());
}


// What a sync changes in memory, as the pages are told.
class SyncChangesTest : public SyncEngineTest {
 protected:
  // One call of the change listener: an item id when a single item changed, or none when the
  // member was announced whole.
  struct Change {
    std::string member;
    std::optional<std::string> item;
  };
  // Called after setup, so only the changes made by the sync under test are recorded.
  void watch() {
    store->set_change_listener([this](std::string_view member, std::optional<std::string_view> item) {
      changes.push_back({std::string(member), item ? std::optional<std::string>(*item) : std::nullopt});
    });
  }
  // Members announced whole rather than item by item.
  std::vector<std::string> whole_lists() const {
    std::vector<std::string> out;
    for (const auto& c : changes) {
      if (!c.item && (c.member == "folders" || c.member == "notes" || c.member == "taskSections" ||
                      c.member == "tasks" || c.member == "otpAccounts")) {
        out.push_back(c.member);
      }
    }
    return out;
  }
  std::vector<std::string> items_of(const std::string& member) const {
    std::vector<std::string> out;
    for (const auto& c : changes) {
      if (c.member == member && c.item) out.push_back(*c.item);
    }
    return out;
  }
  bool holds_note(const std::string& id) const {
    return std::any_of(store->notes().begin(), store->notes().end(), [&](const Note& n) { return n.id == id; });
  }
  // Another device's note: the welcome note's sealed payload under `id`.
  json readable_note(const std::string& id, const std::string& tag) {
    const auto welcome = db->get_record("note:" + store->notes().at(0).id).value();
    json w = wire("note", id, kT2, tag);
    w["ciphertext"] = welcome.ciphertext;
    w["nonce"] = welcome.nonce;
    return w;
  }
  std::vector<Change> changes;
};

TEST_F(SyncChangesTest, APullShowsTheRowsItStoredOneByOneAndLoadsNothingElse) {
  start();
  sign_in();
  endpoint.pull_answers({{"records", {readable_note("from-server", "a"), wire("reminder", "r1", kT2, "r")}},
                         {"cursor", "c2"}});
  watch();
  sync();
  EXPECT_EQ(store->sync_state(), "idle");
  EXPECT_TRUE(holds_note("from-server"));
  // The one stored note is announced as a single item, and no list is reloaded whole.
  EXPECT_EQ(items_of("notes"), std::vector<std::string>{"from-server"});
  EXPECT_TRUE(items_of("tasks").empty());
  EXPECT_TRUE(whole_lists().empty());
}

TEST_F(SyncChangesTest, PagesStoredBeforeTheServerFailedAreShown) {
  start();
  sign_in();
  const json first_page = {{"records", {readable_note("p1", "p1")}}, {"cursor", "p1"}, {"has_more", true}};
  endpoint.on_pull([text = first_page.dump()](const httplib::Request& req, httplib::Response& res) {
    // Only the first request, from c1, gets the page. The next request, from p1, gets a 503.
    if (req.get_param_value("since") == "c1") {
      reply(res, text);
    } else {
      reply(res, R"({"detail":"down"})", 503);
    }
  });
  sync();
  EXPECT_EQ(store->sync_state(), "error");
  // The first page stays stored and shown even though the sync ends in error.
  EXPECT_TRUE(db->get_record("note:p1"));
  EXPECT_TRUE(holds_note("p1"));
}

TEST_F(SyncChangesTest, OurOwnPushComingBackChangesNothingInMemory) {
  start();
  sign_in();
  // The server gives back what it accepted, under its own revision.
  auto echoed = std::make_shared<json>(json::array());
  endpoint.on_push([echoed](const httplib::Request& req, httplib::Response& res) {
    const json pushed = json::parse(req.body);
    for (auto r : pushed.at("records")) {
      r["revision"] = "srv-" + r["id"].get<std::string>();
      r["server_updated_at"] = "2026-02-01T00:00:00.000Z";
      echoed->push_back(r);
    }
    accept_all(req, res);
  });
  endpoint.on_pull([echoed](const httplib::Request&, httplib::Response& res) {
    reply(res, json{{"records", *echoed}, {"cursor", "c2"}}.dump());
  });
  const auto id = store->create_inbox_task("pushed and pulled").value();
  // Watching starts after the write, so the write's own change is not counted.
  watch();
  settle();  // the sync the write asked for
  EXPECT_EQ(store->sync_state(), "idle");
  ASSERT_EQ(echoed->size(), 1u);
  // The row takes the server's revision and is clean.
  EXPECT_EQ(db->get_record("task:" + id)->revision, "srv-" + id);
  EXPECT_EQ(db->get_record("task:" + id)->dirty, 0);
  // The payload is unchanged, so nothing is announced to the pages.
  EXPECT_TRUE(items_of("tasks").empty());
  EXPECT_TRUE(whole_lists().empty());
  ASSERT_NE(store->find_task(id), nullptr);
  // The task in memory keeps its title.
  EXPECT_EQ(store->find_task(id)->title.value, "pushed and pulled");
}

}  // namespace
}  // namespace wendrix
