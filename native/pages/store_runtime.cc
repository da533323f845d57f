/*
 * Keeps a workspace store running on a loop thread of its own and serves calls, settings and state
 * subscriptions from any thread. Each call is first registered under a fresh id in pending_ under
 * mutex_, and only then is its work posted to the loop, which replies through answer(). Whichever
 * of answer() and shutdown() removes an id first calls its reply, so each reply runs once.
 * Subscriptions draw ids from the same counter; a subscriber gets its opening events on the loop,
 * then joins fed_, which fan_out feeds from the store's change listener. shutdown() closes the
 * gate, stops the triggers on the loop, joins the thread, then answers what is left.
 */
#include "native/pages/store_runtime.h"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>

#include "core/network_reports.h"
#include "core/operation_table.h"

namespace wendrix {

// Only a whole positive number counts: "500" gives 500 ms, while "500ms", "0", "-3" or an unset
// variable give 20000 ms; the stop == end test rejects trailing text.
std::chrono::milliseconds sync_tick_interval() {
  constexpr std::chrono::milliseconds kDefault{20000};
  const char* text = std::getenv("WENDRIX_SYNC_INTERVAL_MS");
  if (!text || !*text) return kDefault;
  long ms = 0;
  const char* end = text + std::strlen(text);
  const auto [stop, error] = std::from_chars(text, end, ms);
  if (error != std::errc() || stop != end || ms <= 0) return kDefault;
  return std::chrono::milliseconds(ms);
}

bool is_interface_setting_key(const std::string& key) { return key.size() > 8 && key.rfind("wendrix.", 0) == 0; }

// One subscriber. Its callbacks run under `mutex`, so an unsubscribe on
// another thread waits for a callback in progress; recursive, so a callback
// may unsubscribe its own subscription on the loop.
struct StoreRuntime::Subscription {
  Subscriber subscriber;
  std::recursive_mutex mutex;
  // Turns false only once, through end() or shutdown's exchange; deliver reads it under the same
  // mutex, so no event follows the switch.
  std::atomic<bool> active{true};

  void deliver(const StateEvent& event) {
    std::lock_guard lock(mutex);
    if (active && subscriber.on_event) subscriber.on_event(event);
  }
  // False when it had already ended.
  bool end() {
    std::lock_guard lock(mutex);
    return active.exchange(false);
  }
};

StoreRuntime::StoreRuntime(OpenWorkspace& workspace)
    : workspace_(workspace),
      loop_(*workspace.loop),
      state_events_(*workspace.store),
      guard_(asio::make_work_guard(*workspace.loop)) {
  WorkspaceStore& store = *workspace_.store;
  // The loop has not run yet: installing here races with nothing.
  store.set_change_listener(
      [this](std::string_view member, std::optional<std::string_view> item_id) { fan_out(member, item_id); });
  follow_network_reports(*workspace_.network, store, loop_.get_executor());
  // Posted, so the timer and the change watch start on the loop thread as its first queued work.
  asio::post(loop_, [&store, interval = sync_tick_interval()] {
    store.set_window_visible(false);  // until the front reports what it shows
    store.start_sync_timer(interval);
    store.start_change_watch();
  });
  // The work guard made in the initializer keeps run() waiting while the queue is empty; run()
  // returns only after shutdown resets the guard and stops the loop.
  thread_ = std::thread([this] { loop_.run(); });
}

StoreRuntime::~StoreRuntime() { shutdown(); }

// Ids start at 1, so 0 means the runtime was closed and nothing was registered: `done` is then
// refused on the calling thread and `work` never runs. Registering before posting lets shutdown
// answer a call whose work is dropped.
void StoreRuntime::start_call(CallReply done, std::function<void(std::uint64_t)> work) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      id = next_id_++;
      pending_.emplace(id, std::move(done));
    }
  }
  if (id == 0) return done(CallOutcome::turned_away(kShutDownText));
  asio::post(loop_, [work = std::move(work), id] { work(id); });
}

// The reply is taken out under the lock but called after releasing it, so a reply that calls back
// into the runtime does not block on mutex_.
void StoreRuntime::answer(std::uint64_t id, CallOutcome outcome) {
  CallReply done;
  {
    std::lock_guard lock(mutex_);
    const auto it = pending_.find(id);
    if (it == pending_.end()) return;  // shutdown has answered it
    done = std::move(it->second);
    pending_.erase(it);
  }
  done(std::move(outcome));
}

void StoreRuntime::call(std::string op, nlohmann::ordered_json args, CallReply done) {
  start_call(std::move(done), [this, op = std::move(op), args = std::move(args)](std::uint64_t id) {
    dispatch_on_loop(id, op, args);
  });
}

namespace {

// A refusal before anything ran is turned away; any other failure failed.
CallOutcome outcome_of_error(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const OperationError& e) {
    return CallOutcome::turned_away(e.what());
  } catch (const std::exception& e) {
    return CallOutcome::failed(e.what());
  }
}

// The value run() returns becomes a success; any exception, caught by catch (...), is sorted by
// outcome_of_error.
template <class Run>
CallOutcome outcome_of(Run run) {
  try {
    return CallOutcome::success(run());
  } catch (...) {
    return outcome_of_error(std::current_exception());
  }
}

}  // namespace

void StoreRuntime::call_text(std::string op, std::string args_json, CallReply done) {
  start_call(std::move(done), [this, op = std::move(op), text = std::move(args_json)](std::uint64_t id) {
    dispatch_text_on_loop(id, op, text);
  });
}

void StoreRuntime::dispatch_text_on_loop(std::uint64_t id, const std::string& op, const std::string& args_json) {
  if (!is_operation(op)) {
    // Waiting and unknown operations: small arguments, read as a tree.
    auto args = nlohmann::ordered_json::parse(args_json.empty() ? "{}" : args_json, nullptr, false);
    if (args.is_discarded()) return answer(id, CallOutcome::turned_away("The arguments are not valid JSON"));
    return dispatch_on_loop(id, op, args);
  }
  // Operations the table runs from text get the raw text, never parsed here.
  answer(id, outcome_of([&] { return run_operation_text(*workspace_.store, op, args_json); }));
}

void StoreRuntime::dispatch_on_loop(std::uint64_t id, const std::string& op, const nlohmann::ordered_json& args) {
  if (!is_operation(op) && !is_waiting_operation(op)) {
    return answer(id, CallOutcome::turned_away("Unknown operation: " + op));
  }
  if (is_waiting_operation(op)) {
    // The completion runs on the loop, which shutdown stops for good before
    // the runtime goes: it never outlives `this`.
    asio::co_spawn(loop_, run_waiting_operation(*workspace_.store, *workspace_.api, op, args),
                   [this, id](std::exception_ptr error, nlohmann::ordered_json result) {
                     answer(id, error ? outcome_of_error(error) : CallOutcome::success(std::move(result)));
                   });
    return;
  }
  answer(id, outcome_of([&] { return run_operation(*workspace_.store, op, args); }));
}

// The settings file is read inside the posted work, so it is touched only on the loop; an
// exception from all() becomes a failed outcome.
void StoreRuntime::read_settings(CallReply done) {
  start_call(std::move(done), [this](std::uint64_t id) {
    CallOutcome outcome;
    try {
      nlohmann::ordered_json out = nlohmann::ordered_json::object();
      for (const auto& [key, text] : workspace_.settings->all()) {
        if (is_interface_setting_key(key)) out[key] = text;
      }
      outcome = CallOutcome::success(std::move(out));
    } catch (const std::exception& e) {
      outcome = CallOutcome::failed(e.what());
    }
    answer(id, std::move(outcome));
  });
}

void StoreRuntime::write_setting(std::string key, std::string value, CallReply done) {
  // The key is checked before anything is registered, so a bad key is refused on the calling
  // thread, even after shutdown.
  if (!is_interface_setting_key(key)) return done(CallOutcome::turned_away("Setting keys begin with \"wendrix.\""));
  start_call(std::move(done), [this, key = std::move(key), value = std::move(value)](std::uint64_t id) {
    CallOutcome outcome;
    try {
      workspace_.settings->set(key, value);
      outcome = CallOutcome::success(nullptr);
    } catch (const std::exception& e) {
      outcome = CallOutcome::failed(e.what());
    }
    answer(id, std::move(outcome));
  });
}

// The subscription enters subscriptions_ at once but reaches fed_ only when open_on_loop runs;
// until then fan_out passes it by, and its opening events, made later on the loop, carry those
// changes.
StoreRuntime::SubscriptionId StoreRuntime::subscribe(Subscriber subscriber) {
  auto subscription = std::make_shared<Subscription>();
  subscription->subscriber = std::move(subscriber);
  SubscriptionId id = 0;
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      id = next_id_++;
      subscriptions_.emplace(id, subscription);
    }
  }
  if (id == 0) {
    // After shutdown, on_end runs on the calling thread and 0, never a real id, is returned.
    if (subscription->subscriber.on_end) subscription->subscriber.on_end();
    return 0;
  }
  asio::post(loop_, [this, subscription] { open_on_loop(subscription); });
  return id;
}

void StoreRuntime::open_on_loop(const std::shared_ptr<Subscription>& subscription) {
  if (!subscription->active) return;  // unsubscribed before it opened
  state_events_.opening_events([&subscription](std::string_view name, std::string_view data) {
    subscription->deliver({name, data, true});
  });
  // Added in the same loop task that sent its opening events, so the next change fan_out sends
  // comes after them.
  fed_.push_back(subscription);
}

void StoreRuntime::fan_out(std::string_view member, std::optional<std::string_view> item_id) {
  // Without subscribers nothing is encoded; the next subscriber starts from
  // opening events, which take every member afresh.
  if (fed_.empty()) return;
  const auto event = state_events_.on_change(member, item_id);
  if (!event) return;
  // A subscriber may unsubscribe itself or others while it is called.
  const auto receivers = fed_;
  for (const auto& subscription : receivers) subscription->deliver({"change", *event, false});
  // Drops subscriptions whose flag turned false, including any ended during this delivery;
  // unsubscribe never touches fed_ itself.
  std::erase_if(fed_, [](const std::shared_ptr<Subscription>& s) { return !s->active; });
}

// Taking the entry out of subscriptions_ means shutdown will not call its on_end. end() then takes
// the subscription's recursive mutex, which lets this run from inside the subscriber's own
// on_event.
void StoreRuntime::unsubscribe(SubscriptionId id) {
  std::shared_ptr<Subscription> subscription;
  {
    std::lock_guard lock(mutex_);
    const auto it = subscriptions_.find(id);
    if (it == subscriptions_.end()) return;
    subscription = std::move(it->second);
    subscriptions_.erase(it);
  }
  // Waits for a callback running on the loop; the loop drops it from fed_.
  subscription->end();
}

// The closed check only saves a post. any_shown is evaluated on the loop, so of several reports
// the last one posted decides the visibility.
void StoreRuntime::report_shown(std::function<bool()> any_shown) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
  }
  asio::post(loop_, [this, any_shown = std::move(any_shown)] { workspace_.store->set_window_visible(any_shown()); });
}

// An exception from fn is set aside, the call is still answered as a success, and the exception is
// rethrown here on the waiting thread. When shutdown answers first, the refusal's ok is false and
// so is the result. ran, error and fn live on this stack and outlast the loop task, since get()
// blocks until the reply has run.
bool StoreRuntime::run_and_wait(const std::function<void()>& fn) {
  std::promise<bool> ran;
  std::exception_ptr error;
  start_call([&ran](CallOutcome outcome) { ran.set_value(outcome.ok); },
             [this, &fn, &error](std::uint64_t id) {
               try {
                 fn();
               } catch (...) {
                 error = std::current_exception();
               }
               answer(id, CallOutcome::success(nullptr));
             });
  const bool done = ran.get_future().get();
  if (error) std::rethrow_exception(error);
  return done;
}

// Setting closed_ first turns away new calls and subscriptions. The stop task is posted and waited
// for, so the network reports, timer, change watch, listener and fed_ are cleared on the loop
// thread before the guard is released and the loop stopped; handlers still queued then are not
// run.
void StoreRuntime::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
  }
  if (thread_.joinable()) {
    std::promise<void> stopped;
    asio::post(loop_, [this, &stopped] {
      WorkspaceStore& store = *workspace_.store;
      workspace_.network->on_change(nullptr);
      store.stop_sync_timer();
      store.stop_change_watch();
      store.set_change_listener(nullptr);
      fed_.clear();
      stopped.set_value();
    });
    stopped.get_future().wait();
    guard_.reset();
    loop_.stop();
    thread_.join();
  }
  // Replies and subscriptions are swapped out under the lock and called outside it. They include
  // waiting operations, whose completions cannot run now that the loop has stopped.
  std::map<std::uint64_t, CallReply> pending;
  std::map<SubscriptionId, std::shared_ptr<Subscription>> subscriptions;
  {
    std::lock_guard lock(mutex_);
    pending.swap(pending_);
    subscriptions.swap(subscriptions_);
  }
  for (auto& [id, done] : pending) done(CallOutcome::turned_away(kShutDownText));
  for (auto& [id, subscription] : subscriptions) {
    // Exchanging the flag under the subscription's mutex means on_end runs only if unsubscribe had
    // not already ended it.
    std::lock_guard lock(subscription->mutex);
    if (subscription->active.exchange(false) && subscription->subscriber.on_end) subscription->subscriber.on_end();
  }
}

}  // namespace wendrix
