/*
 * Routes each page post by channel. Host commands go to host::dispatch; store posts either start a
 * subscription or run an operation on the runtime; every other channel is read as a settings post.
 * Runtime answers are posted back to the main thread through answer_on_main. The shared Windows
 * record tracks each label's page-load count and its live subscription. A subscription remembers
 * the load count it was asked under, so a snapshot that arrives after the window started a new
 * page does not become live.
 */
#include "native/desktop/page_channels.h"

#include <set>

#include "native/host/command_table.h"
#include "native/platform/web_shell.h"

namespace wendrix::desktop {
namespace {

using Json = nlohmann::ordered_json;

// A missing or unrecognised surface, including a non-string, means the main window.
std::string label_of_surface(const nlohmann::json& surface) {
  if (surface == "notch") return std::string(host::kNotchWindow);
  if (surface == "quick-task") return std::string(host::kQuickTaskWindow);
  return std::string(host::kMainWindow);
}

bool is_string_member(const nlohmann::json& object, const char* name) {
  return object.contains(name) && object[name].is_string();
}

}  // namespace

// The windows' subscriptions; main thread only.
struct PageChannels::Windows {
  struct Window {
    // Compared against the count captured at subscribe time to tell whether the asking page is
    // still the one shown.
    std::uint64_t page_loads = 0;  // pages started in it
    // 0 means no subscription delivers to this window.
    StoreRuntime::SubscriptionId live = 0;  // whose events reach its page
  };
  Deliver deliver;
  std::map<std::string, Window, std::less<>> by_label;
  // Holds subscriptions not yet live as well as live ones, so the destructor ends every one of
  // them.
  std::set<StoreRuntime::SubscriptionId> all;  // every subscription not ended yet
};

PageChannels::PageChannels(StoreRuntime& runtime, host::Host& host, Deliver deliver)
    : runtime_(runtime), host_(host), windows_(std::make_shared<Windows>()) {
  windows_->deliver = std::move(deliver);
}

PageChannels::~PageChannels() {
  for (const auto id : windows_->all) runtime_.unsubscribe(id);
  windows_->all.clear();
  windows_->by_label.clear();
}

CallReply PageChannels::answer_on_main(std::shared_ptr<platform::PageReply> reply) {
  // The reply is shared, so the callback and the posted work both answer the same PageReply; the
  // outcome is moved into the posted task.
  return [&platform = host_.platform, reply = std::move(reply)](CallOutcome outcome) {
    (void)platform.post_to_main_thread([reply, outcome = std::move(outcome)] {
      outcome.ok ? reply->resolve(outcome.result) : reply->reject(outcome.failure);
    });
  };
}

void PageChannels::on_page_loading(std::string_view label) {
  // operator[] creates the entry for a label not seen before.
  auto& window = windows_->by_label[std::string(label)];
  ++window.page_loads;
  // The old page's subscription ends now, so its changes stop before the new page subscribes.
  if (window.live) {
    runtime_.unsubscribe(window.live);
    windows_->all.erase(window.live);
    window.live = 0;
  }
}

void PageChannels::on_message(std::string_view channel, nlohmann::json message, platform::PageReply reply) {
  if (channel == platform::kHostChannel) {
    if (!message.is_object() || !is_string_member(message, "command")) {
      return reply.reject("Expected {\"command\": name, \"args\": {…}}");
    }
    const auto args = message.contains("args") ? message["args"] : nlohmann::json::object();
    auto shared = std::make_shared<platform::PageReply>(std::move(reply));
    host::dispatch(host_, message["command"].get<std::string>(), args, [shared](CallOutcome outcome) {
      outcome.ok ? shared->resolve(outcome.result) : shared->reject(outcome.failure);
    });
    return;
  }
  // Any channel other than host and store falls through to settings.
  auto shared = std::make_shared<platform::PageReply>(std::move(reply));
  if (channel == platform::kStoreChannel) return on_store_message(message, std::move(shared));
  on_settings_message(message, std::move(shared));
}

void PageChannels::on_store_message(const nlohmann::json& message, std::shared_ptr<platform::PageReply> reply) {
  // Only the JSON value true subscribes; {subscribe: 1, op: "nope"} falls through and is handled
  // as an operation.
  if (message.is_object() && message.contains("subscribe") && message["subscribe"] == true) {
    return subscribe(label_of_surface(message.value("surface", nlohmann::json())), std::move(reply));
  }
  if (!message.is_object() || !is_string_member(message, "op") ||
      (message.contains("args") && !message["args"].is_object())) {
    return reply->reject("Expected {\"op\": name, \"args\": {…}}");
  }
  const Json args = message.contains("args") ? Json(message["args"]) : Json::object();
  runtime_.call(message["op"].get<std::string>(), args, answer_on_main(std::move(reply)));
}

void PageChannels::subscribe(const std::string& label, std::shared_ptr<platform::PageReply> reply) {
  // Taken before subscribing; the snapshot handler compares it with the count current when it
  // runs.
  const std::uint64_t load = windows_->by_label[label].page_loads;
  // Read on the main thread only, after subscribe() below has returned: the
  // work the subscriber hands over runs there.
  auto self = std::make_shared<StoreRuntime::SubscriptionId>(0);
  host::Platform& platform = host_.platform;
  StoreRuntime& runtime = runtime_;
  Subscriber subscriber;
  subscriber.on_event = [&platform, &runtime, windows = windows_, label, load, self, reply](const StateEvent& event) {
    if (event.name == "snapshot") {
      // The page's promise resolves with the snapshot; its events follow it.
      (void)platform.post_to_main_thread(
          [&runtime, windows, label, load, self, reply, snapshot = std::string(event.data)] {
            auto& window = windows->by_label[label];
            if (window.page_loads == load) {
              // The page's earlier subscription has carried its changes up to here.
              if (window.live && window.live != *self) {
                runtime.unsubscribe(window.live);
                windows->all.erase(window.live);
              }
              window.live = *self;
            } else if (windows->all.erase(*self) > 0) {
              // A page that started loading since it asked is not the page that asked.
              runtime.unsubscribe(*self);
            }
            // The page's promise is resolved even when this subscription was discarded as stale.
            reply->resolve_json_text(snapshot);
          });
      return;
    }
    // The event is JSON text already; it is spliced in, not parsed again.
    std::string message = R"({"channel":"store","event":"change","data":)";
    message += event.data;
    message += '}';
    (void)platform.post_to_main_thread([windows, label, self, message = std::move(message)] {
      const auto it = windows->by_label.find(label);
      // Only the window's live subscription delivers. Before the handover the old one delivers and
      // this one's changes are dropped, so none is doubled.
      if (it != windows->by_label.end() && it->second.live == *self) windows->deliver(label, message);
    });
  };
  *self = runtime_.subscribe(std::move(subscriber));
  // An id of 0 is never recorded.
  if (*self != 0) windows_->all.insert(*self);
}

void PageChannels::on_settings_message(const nlohmann::json& message, std::shared_ptr<platform::PageReply> reply) {
  // An empty object reads every setting.
  const bool read_all = message.is_object() && message.empty();
  // Exactly two members, so {key, value, extra} is refused.
  const bool write_one = message.is_object() && message.size() == 2 && is_string_member(message, "key") &&
                         is_string_member(message, "value");
  if (!read_all && !write_one) return reply->reject("Expected {} or {\"key\": text, \"value\": text}");
  if (read_all) return runtime_.read_settings(answer_on_main(std::move(reply)));
  runtime_.write_setting(message["key"].get<std::string>(), message["value"].get<std::string>(),
                         answer_on_main(std::move(reply)));
}

}  // namespace wendrix::desktop
