// The store runtime over a real workspace (a SQLite file in a temporary
// directory): calls, subscriptions, settings and shutdown, as the fronts use
// them.
#include "native/pages/store_runtime.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/credential_store.h"
#include "core/state_json.h"
#include "core/tests/raw_http_endpoint.h"
#include "core/tests/store_fixture.h"

namespace wendrix {
namespace {

using nlohmann::json;

// What one subscriber received, in order; filled on the loop.
struct Received {
  // One delivered event. `data` is parsed from the JSON text the runtime sends.
  struct Event {
    std::string name;
    json data;
    // True for the events a subscription starts with, the snapshot first, and false for the
    // changes that follow.
    bool opening;
  };
  std::mutex mutex;
  std::vector<Event> events;
  // Counts on_end calls. A shutdown should end each live subscriber once.
  int ends = 0;

  // Both callbacks run on the runtime's loop while the test thread reads through all(), so each
  // one takes the mutex.
  Subscriber subscriber() {
    return {[this](const StateEvent& e) {
              std::lock_guard lock(mutex);
              events.push_back({std::string(e.name), json::parse(e.data), e.opening});
            },
            [this] {
              std::lock_guard lock(mutex);
              ++ends;
            }};
  }
  // Returns a copy taken under the lock, so the test can iterate while the loop keeps appending.
  std::vector<Event> all() {
    std::lock_guard lock(mutex);
    return events;
  }
};

// The page's mirror, as ui/src/bridge/storeMirror.ts applies events.
json mirror_of(const std::vector<Received::Event>& events) {
  // Replays events the way the page does. A snapshot replaces everything, a "value" replaces one
  // member, and an "item" replaces the entry with the same id at `index`.
  json state = json::object();
  for (const auto& e : events) {
    if (e.name == "snapshot") {
      state = e.data;
      continue;
    }
    const std::string member = e.data["member"];
    if (e.data.contains("value")) {
      state[member] = e.data["value"];
      continue;
    }
    json list = json::array();
    for (const auto& item : state[member]) {
      if (item["id"] != e.data["item"]["id"]) list.push_back(item);
    }
    // The index is clamped to the list's size. For example, in [a,b,c] an update b' at index 5
    // first removes b, giving [a,c], then inserts at min(5,2)=2, giving [a,c,b'].
    const std::size_t at = std::min<std::size_t>(e.data["index"].get<std::size_t>(), list.size());
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), e.data["item"]);
    state[member] = list;
  }
  return state;
}

class StoreRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override { start("http://127.0.0.1:9"); }  // nothing listens there

  // The variables are set process-wide with overwrite before open_workspace, which reads the
  // environment as it opens. The runtime is then built over that workspace.
  void start(const std::string& server_url) {
    setenv("WENDRIX_SERVER_URL", server_url.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    workspace = open_workspace(dir.path() / "data");
    runtime = std::make_unique<StoreRuntime>(workspace);
  }

  // Blocks the test thread on a promise until the runtime answers through the callback. The
  // callback must run exactly once: with no call get() never returns, and a second set_value
  // throws.
  CallOutcome call(const std::string& op, json args = json::object()) {
    std::promise<CallOutcome> answer;
    runtime->call(op, nlohmann::ordered_json(args), [&answer](CallOutcome o) { answer.set_value(std::move(o)); });
    return answer.get_future().get();
  }

  // Reads the store on the runtime's loop so the read cannot race a write. The EXPECT fails if
  // run_and_wait refuses, as it does after shutdown.
  json store_state() {
    json state;
    EXPECT_TRUE(runtime->run_and_wait([&] { state = json(state_to_json(*workspace.store)); }));
    return state;
  }

  testing::TempDir dir;
  OpenWorkspace workspace;
  // What subscribers fill; they outlive the runtime, which goes first.
  Received first;
  Received second;
  Received third;
  std::vector<std::string> seen;  // loop only
  // Kept as fields so that subscriber lambdas can reach each other's ids through `this`.
  StoreRuntime::SubscriptionId first_id = 0;
  StoreRuntime::SubscriptionId second_id = 0;
  std::unique_ptr<StoreRuntime> runtime;  // goes before the workspace
};

// `second` subscribes after one task exists, so its snapshot holds one task more than `first`'s.
// Both must see later writes in order, and replaying their events must give the store's state.
TEST_F(StoreRuntimeTest, SubscribersGetTheSnapshotThenEveryChangeInOrder) {
  runtime->subscribe(first.subscriber());
  ASSERT_TRUE(call("createInboxTask", {{"title", "Before the second"}}).ok);
  runtime->subscribe(second.subscriber());
  for (const char* title : {"One", "Two", "Three"}) ASSERT_TRUE(call("createInboxTask", {{"title", title}}).ok);
  ASSERT_TRUE(call("selectTaskSection", {{"id", "all"}}).ok);
  const auto id = call("createInboxTask", {{"title", "Renamed later"}}).result["id"].get<std::string>();
  ASSERT_TRUE(call("updateTask", {{"id", id}, {"patch", {{"title", "Renamed"}}}}).ok);

  const json state = store_state();
  for (Received* r : {&first, &second}) {
    const auto events = r->all();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().name, "snapshot");
    // The opening events come first, the changes after them.
    bool changes_begun = false;
    std::vector<std::string> titles;  // of the tasks written, first writes only
    for (const auto& e : events) {
      if (!e.opening) changes_begun = true;
      EXPECT_FALSE(changes_begun && e.opening) << "an opening event after a change";
      // Keeps only per-item task writes, skipping opening events, other members and whole-value
      // replacements.
      if (e.opening || e.data["member"] != "tasks" || !e.data.contains("item")) continue;
      const std::string title = e.data["item"].value("title", "");
      // Each title is kept once, in the order it first appeared. The rename shows up as a new
      // title, "Renamed", for the same task.
      if (std::find(titles.begin(), titles.end(), title) == titles.end()) titles.push_back(title);
    }
    // `first` saw this write as a change, but `second` found it inside its snapshot. Dropping it
    // lets both lists match.
    std::erase(titles, "Before the second");
    EXPECT_EQ(titles, (std::vector<std::string>{"One", "Two", "Three", "Renamed later", "Renamed"}));
    EXPECT_EQ(mirror_of(events), state);
  }
  EXPECT_EQ(first.all().front().data["tasks"].size() + 1, second.all().front().data["tasks"].size());
}

// The first subscriber, on its first change, unsubscribes the second and then itself. The second
// subscribed later, so its turn in that same fan-out never comes. The third keeps getting every
// event, and the second write reaches neither of the others.
TEST_F(StoreRuntimeTest, ASubscriberCanUnsubscribeItselfAndOthersDuringAFanOut) {
  first_id = runtime->subscribe({[this](const StateEvent& e) {
                                   if (e.opening) return;
                                   seen.push_back("first");
                                   runtime->unsubscribe(second_id);
                                   runtime->unsubscribe(first_id);
                                 },
                                 nullptr});
  second_id = runtime->subscribe({[this](const StateEvent& e) {
                                    if (!e.opening) seen.push_back("second");
                                  },
                                  nullptr});
  runtime->subscribe(third.subscriber());

  ASSERT_TRUE(call("createInboxTask", {{"title", "Fanned out"}}).ok);
  ASSERT_TRUE(call("createInboxTask", {{"title", "After"}}).ok);
  std::vector<std::string> seen_now;
  // `seen` is written only on the loop, so it is copied there too.
  ASSERT_TRUE(runtime->run_and_wait([&] { seen_now = seen; }));
  // The second was unsubscribed before its turn in the same fan-out.
  EXPECT_EQ(seen_now, std::vector<std::string>{"first"});
  EXPECT_EQ(mirror_of(third.all()), store_state());

  runtime->shutdown();
  EXPECT_EQ(third.ends, 1);  // the others ended by unsubscribing: no on_end
}

// After shutdown, calls and settings reads are refused, a new subscriber is ended at once with no
// events, and run_and_wait refuses. A second shutdown does not end anyone again, and what was
// written before shutdown stays in the store.
TEST_F(StoreRuntimeTest, CallsAfterShutdownAreRefusedAndSubscribersEnded) {
  Received& before = first;
  runtime->subscribe(before.subscriber());
  ASSERT_TRUE(call("createInboxTask", {{"title", "Kept"}}).ok);
  runtime->shutdown();
  EXPECT_EQ(before.ends, 1);

  const CallOutcome refused = call("createInboxTask", {{"title", "Too late"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.refused);
  EXPECT_EQ(refused.failure, "Wendrix is shutting down");
  std::optional<CallOutcome> settings;
  // `settings` is checked straight after the call, so after shutdown this callback must run before
  // read_settings returns.
  runtime->read_settings([&](CallOutcome o) { settings = std::move(o); });
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->failure, "Wendrix is shutting down");

  Received& after = second;
  runtime->subscribe(after.subscriber());
  EXPECT_EQ(after.ends, 1);
  EXPECT_TRUE(after.all().empty());
  EXPECT_FALSE(runtime->run_and_wait([] {}));
  runtime->shutdown();  // again: nothing more happens
  EXPECT_EQ(before.ends, 1);

  bool kept = false;
  for (const auto& task : workspace.store->tasks()) kept = kept || task.title.get() == "Kept";
  EXPECT_TRUE(kept);
  // Exactly one task more than `before`'s snapshot held: "Kept" was written and "Too late" was
  // not.
  EXPECT_EQ(workspace.store->tasks().size(), before.all().front().data["tasks"].size() + 1);
}

// An unknown operation and an argument of the wrong type are refused with their reason. Setting
// keys need "wendrix." followed by something, and read_settings then returns only the one accepted
// key.
TEST_F(StoreRuntimeTest, CallsAndSettingsAnswerTheirResultOrWhyNot) {
  const struct {
    const char* op;
    json args;
    bool refused;
    const char* failure;
  } refusals[] = {
      {"nope", json::object(), true, "Unknown operation: nope"},
      {"createInboxTask", {{"title", 1}}, true, "Invalid argument 'title' for createInboxTask: expected text"},
  };
  for (const auto& r : refusals) {
    const CallOutcome outcome = call(r.op, r.args);
    EXPECT_FALSE(outcome.ok) << r.op;
    EXPECT_EQ(outcome.refused, r.refused) << r.op;
    EXPECT_EQ(outcome.failure, r.failure) << r.op;
  }
  const CallOutcome created = call("createInboxTask", {{"title", "Answered"}});
  ASSERT_TRUE(created.ok) << created.failure;
  EXPECT_TRUE(created.result["id"].is_string());

  auto write = [&](const std::string& key) {
    std::promise<CallOutcome> answer;
    runtime->write_setting(key, "light", [&answer](CallOutcome o) { answer.set_value(std::move(o)); });
    return answer.get_future().get();
  };
  EXPECT_TRUE(write("wendrix.theme").ok);
  for (const char* key : {"theme", "wendrix.", "session"}) {
    const CallOutcome outcome = write(key);
    EXPECT_TRUE(outcome.refused) << key;
    EXPECT_EQ(outcome.failure, "Setting keys begin with \"wendrix.\"") << key;
  }
  std::promise<CallOutcome> all;
  runtime->read_settings([&all](CallOutcome o) { all.set_value(std::move(o)); });
  EXPECT_EQ(json(all.get_future().get().result), json({{"wendrix.theme", "light"}}));
}

// A server that takes requests and never answers them.
class StoreRuntimeStalledServerTest : public StoreRuntimeTest {
 protected:
  // The endpoint takes each connection and holds it open without answering, for up to 60 s;
  // `asked` records that a request came in. It is built before start() so that its url becomes the
  // server URL.
  void SetUp() override {
    endpoint = std::make_unique<testing::RawHttpEndpoint>([this](testing::RawHttpEndpoint::Connection& c) {
      asked = true;
      c.wait_for_close(std::chrono::seconds(60));  // ends early when the endpoint goes
    });
    start(endpoint->url());
  }
  // The runtime goes first. The endpoint then closes the held connection, which ends its handler's
  // wait early.
  void TearDown() override {
    runtime.reset();
    endpoint.reset();  // the client's exchange ends with the connection
  }

  std::atomic<bool> asked{false};
  std::unique_ptr<testing::RawHttpEndpoint> endpoint;
  ManualNetworkStatus network;  // online whatever this machine's routes
};

TEST_F(StoreRuntimeStalledServerTest, ShutdownAnswersASyncThatWaitsForTheServer) {
  // Signed in and online: the sync goes to the endpoint and waits there.
  const json session = {
      {"token", "tok-1"}, {"vault_key", *workspace.credentials->read(kVaultKeyItem)}, {"user", {{"id", 7}}}};
  // Attaching account services and spawning the login both run on the loop. The login is detached,
  // so run_and_wait returns without waiting for its sync.
  ASSERT_TRUE(runtime->run_and_wait([&] {
    workspace.store->attach_account_services(
        {workspace.loop->get_executor(), workspace.api.get(), workspace.sessions.get(), &network});
    asio::co_spawn(*workspace.loop, workspace.store->login(session), asio::detached);
  }));
  while (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the sign-in's sync waits
  std::promise<CallOutcome> answer;
  runtime->call("syncNow", nlohmann::ordered_json::object(),
                [&answer](CallOutcome o) { answer.set_value(std::move(o)); });
  auto outcome = answer.get_future();
  ASSERT_TRUE(runtime->run_and_wait([] {}));  // the call has started and joined that sync
  // A zero wait tests readiness without blocking: the call has no answer yet because its sync is
  // still waiting.
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  // The endpoint still holds the exchange open: an answer now comes from the shutdown.
  runtime->shutdown();
  // Ready as soon as shutdown returns, so shutdown itself answers the pending call before
  // returning.
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  const CallOutcome answered = outcome.get();
  EXPECT_FALSE(answered.ok);
  EXPECT_EQ(answered.failure, "Wendrix is shutting down");
  EXPECT_TRUE(asked);
}

}  // namespace
}  // namespace wendrix
