// The workspace store as a long-lived front runs it for its pages (the
// desktop host, `wendrix serve`): the store's loop on a thread of its own,
// store operations by name, state events for subscribers, the interface
// settings, the sync triggers and an orderly shutdown. A front adds only its
// transport (WebKit message handlers, HTTP and Server-Sent Events).
//
// Thread contract: every method may be called from any thread except the
// loop's own unless it says otherwise; the store is touched only on the loop.
// Answers and events come on the loop thread, except a refusal given before
// the loop is reached (a setting key, a call after shutdown: on the calling
// thread) and the answers shutdown() gives (on its thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "core/state_events.h"
#include "core/workspace_files.h"
#include "native/pages/call_outcome.h"

namespace wendrix {

// 20000 ms, or WENDRIX_SYNC_INTERVAL_MS when that is a positive whole number
// of milliseconds (tests use a short tick).
std::chrono::milliseconds sync_tick_interval();

// Interface setting keys begin with "wendrix." and name something after it.
bool is_interface_setting_key(const std::string& key);

// The answer to every call made at or after shutdown.
inline constexpr const char* kShutDownText = "Wendrix is shutting down";

// One state event for a subscriber: a "snapshot" (a JSON object of state
// members; a member it leaves out holds its initial value) or a "change"
// ({"member", "value"} or {"member", "item", "index"}), as JSON text.
struct StateEvent {
  std::string_view name;
  std::string_view data;
  // Part of the state a new subscriber starts from (its first events), as
  // opposed to a change made after it subscribed.
  bool opening = false;
};

struct Subscriber {
  // Each event, in the order the store made them; on the loop thread.
  std::function<void(const StateEvent&)> on_event;
  // Once, when the runtime shuts down while subscribed (never after
  // unsubscribe). May be empty.
  std::function<void()> on_end;
};

class StoreRuntime {
 public:
  using SubscriptionId = std::uint64_t;

  // Starts the loop thread over `workspace`, which must outlive the runtime
  // and have been opened (start-up done). Starts the sync tick with nothing
  // shown, follows the network monitor (whose reports come on GLib's global
  // main context: the front iterates it) and watches for other processes'
  // changes.
  explicit StoreRuntime(OpenWorkspace& workspace);
  ~StoreRuntime();  // shutdown()
  StoreRuntime(const StoreRuntime&) = delete;
  StoreRuntime& operator=(const StoreRuntime&) = delete;

  // Runs the store operation `op` with `args` (a JSON object) on the loop and
  // answers through `done`. Waiting operations (syncNow, login, …) run to
  // their end first. Refusals: an unknown name ("Unknown operation: OP"),
  // arguments the operation table turns away (its texts), kShutDownText.
  void call(std::string op, nlohmann::ordered_json args, CallReply done);
  // The same with the arguments as the page's JSON text (empty means {}): a
  // note's document in it stays text. Text that is not JSON is refused with
  // "The arguments are not valid JSON".
  void call_text(std::string op, std::string args_json, CallReply done);

  // Every interface setting, as {"wendrix.locale": "ru", …}; a failed read
  // answers the file's error text.
  void read_settings(CallReply done);
  // Stores one interface setting (answers null). A key that is not an
  // interface setting is refused with "Setting keys begin with \"wendrix.\"";
  // a failed write answers the file's error text.
  void write_setting(std::string key, std::string value, CallReply done);

  // The subscriber gets the opening events (a "snapshot", possibly followed by
  // "change" events that complete it), then every change, in order: a mirror
  // that applies them all equals the store's state. Opening events and
  // changes are made on the loop in one step, so none is lost or doubled.
  // After shutdown: on_end at once, on the calling thread.
  SubscriptionId subscribe(Subscriber subscriber);
  // Once it returns, the subscriber is not called again (a call running on
  // another thread is waited for). Callable from the loop, also from inside a
  // subscriber's own on_event. Unknown ids are ignored.
  void unsubscribe(SubscriptionId id);

  // Something the front shows changed: `any_shown` is asked on the loop (so
  // reports from several threads end in the latest answer); the 20 s tick
  // syncs only while it is true.
  void report_shown(std::function<bool()> any_shown);

  // Runs `fn` on the loop and waits for it; false, without running it, after
  // shutdown. REQUIRES: not on the loop.
  bool run_and_wait(const std::function<void()>& fn);

  // Stops the triggers and the change watch, stops the loop and joins its
  // thread (work still queued is dropped), then answers every call not
  // answered yet with kShutDownText (waiting operations in flight included:
  // they are not waited for) and calls each subscriber's on_end, all on this
  // thread. Later calls are refused at once. Idempotent.
  // REQUIRES: not on the loop; the front has stopped iterating GLib's main
  // context (network reports).
  void shutdown();

 private:
  struct Subscription;
  using Task = std::function<void()>;

  // Registers `done` as pending and runs `work` on the loop with the id to
  // answer; false (done already refused) after shutdown.
  void start_call(CallReply done, std::function<void(std::uint64_t)> work);
  // Answers pending call `id` unless shutdown already did.
  void answer(std::uint64_t id, CallOutcome outcome);
  void dispatch_text_on_loop(std::uint64_t id, const std::string& op, const std::string& args_json);
  void dispatch_on_loop(std::uint64_t id, const std::string& op, const nlohmann::ordered_json& args);
  void open_on_loop(const std::shared_ptr<Subscription>& subscription);
  void fan_out(std::string_view member, std::optional<std::string_view> item_id);

  OpenWorkspace& workspace_;
  asio::io_context& loop_;
  StateEvents state_events_;  // loop only
  std::vector<std::shared_ptr<Subscription>> fed_;  // subscribers past their opening events; loop only

  std::mutex mutex_;  // guards what follows
  bool closed_ = false;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, CallReply> pending_;
  std::map<SubscriptionId, std::shared_ptr<Subscription>> subscriptions_;

  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

}  // namespace wendrix
