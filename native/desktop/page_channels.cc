#include "native/desktop/page_channels.h"

#include <asio/post.hpp>

#include "native/host/command_table.h"
#include "native/pages/store_calls.h"
#include "native/platform/web_shell.h"

namespace wendrix::desktop {
namespace {

using Json = nlohmann::ordered_json;

std::string label_of_surface(const nlohmann::json& surface) {
  if (surface == "notch") return std::string(host::kNotchWindow);
  if (surface == "quick-task") return std::string(host::kQuickTaskWindow);
  return std::string(host::kMainWindow);
}

bool is_string_member(const nlohmann::json& object, const char* name) {
  return object.contains(name) && object[name].is_string();
}

}  // namespace

PageChannels::PageChannels(OpenWorkspace& workspace, host::Host& host, Deliver deliver)
    : workspace_(workspace), host_(host), deliver_(std::move(deliver)), state_events_(*workspace.store) {
  workspace_.store->set_change_listener([this](std::string_view member, std::optional<std::string_view> item_id) {
    auto event = state_events_.on_change(member, item_id);
    if (!event) return;
    // The event is JSON text already; it is spliced in, not parsed again.
    to_main([this, message = R"({"channel":"store","event":"change","data":)" + *event + "}"] {
      for (const auto& label : subscribed_) deliver_(label, message);
    });
  });
}

void PageChannels::detach() { workspace_.store->set_change_listener(nullptr); }

void PageChannels::to_main(std::function<void()> answer) { (void)host_.platform.post_to_main_thread(std::move(answer)); }

void PageChannels::on_page_loading(std::string_view label) {
  if (auto it = subscribed_.find(label); it != subscribed_.end()) subscribed_.erase(it);
  ++page_loads_[std::string(label)];
}

void PageChannels::on_message(std::string_view channel, nlohmann::json message, platform::PageReply reply) {
  if (channel == platform::kHostChannel) {
    if (!message.is_object() || !is_string_member(message, "command")) {
      return reply.reject("Expected {\"command\": name, \"args\": {…}}");
    }
    const auto args = message.contains("args") ? message["args"] : nlohmann::json::object();
    auto shared = std::make_shared<platform::PageReply>(std::move(reply));
    host::dispatch(host_, message["command"].get<std::string>(), args, [shared](host::CommandOutcome outcome) {
      outcome.ok ? shared->resolve(outcome.result) : shared->reject(outcome.failure);
    });
    return;
  }
  auto shared = std::make_shared<platform::PageReply>(std::move(reply));
  if (channel == platform::kStoreChannel) return on_store_message(message, std::move(shared));
  on_settings_message(message, std::move(shared));
}

void PageChannels::on_store_message(const nlohmann::json& message, std::shared_ptr<platform::PageReply> reply) {
  if (message.is_object() && message.contains("subscribe") && message["subscribe"] == true) {
    const std::string label = label_of_surface(message.value("surface", nlohmann::json()));
    const std::uint64_t load = page_loads_[label];
    asio::post(*workspace_.loop, [this, label, load, reply] {
      std::string snapshot = state_events_.snapshot();
      // Changes made after this snapshot are queued behind this answer.
      to_main([this, label, load, reply, snapshot = std::move(snapshot)] {
        // A page that started loading since it asked is not the page that asked.
        if (page_loads_[label] == load) subscribed_.insert(label);
        reply->resolve_json_text(snapshot);
      });
    });
    return;
  }
  if (!message.is_object() || !is_string_member(message, "op") ||
      (message.contains("args") && !message["args"].is_object())) {
    return reply->reject("Expected {\"op\": name, \"args\": {…}}");
  }
  const Json args = message.contains("args") ? Json(message["args"]) : Json::object();
  call_store_operation(workspace_, message["op"].get<std::string>(), args, [this, reply](CallOutcome outcome) {
    to_main([reply, outcome = std::move(outcome)] {
      outcome.ok ? reply->resolve(outcome.value) : reply->reject(outcome.value.get<std::string>());
    });
  });
}

void PageChannels::on_settings_message(const nlohmann::json& message, std::shared_ptr<platform::PageReply> reply) {
  const bool read_all = message.is_object() && message.empty();
  const bool write_one = message.is_object() && message.size() == 2 && is_string_member(message, "key") &&
                         is_string_member(message, "value");
  if (!read_all && !write_one) return reply->reject("Expected {} or {\"key\": text, \"value\": text}");
  asio::post(*workspace_.loop, [this, message, reply, read_all] {
    Json value;
    std::optional<std::string> failure;
    try {
      if (read_all) {
        value = read_interface_settings(*workspace_.settings);
      } else {
        write_interface_setting(*workspace_.settings, message["key"].get<std::string>(),
                                message["value"].get<std::string>());
      }
    } catch (const std::exception& e) {
      failure = e.what();
    }
    to_main([reply, value = std::move(value), failure] { failure ? reply->reject(*failure) : reply->resolve(value); });
  });
}

}  // namespace wendrix::desktop
