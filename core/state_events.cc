/*
 * Turns the store's change notifications into change-event JSON, keeping per member the
 * whole-value text last sent. snapshot() records every member's text there, so later on_change
 * calls compare against what the pages last received.
 */
#include "core/state_events.h"

#include "core/state_json.h"

namespace wendrix {

std::optional<std::string> StateEvents::on_change(std::string_view member, std::optional<std::string_view> item_id) {
  if (item_id) {
    if (auto event = list_item_event_text(store_, member, *item_id)) {
      // The list's text is no longer known: the next whole value must be sent.
      if (const auto it = last_sent_.find(member); it != last_sent_.end()) last_sent_.erase(it);
      return event;
    }
  }
  std::string value = member_text(store_, member);
  // A member seen for the first time is inserted empty and always sent; after that, an equal text
  // returns nullopt.
  auto [it, inserted] = last_sent_.try_emplace(std::string(member));
  if (!inserted && it->second == value) return std::nullopt;
  std::string event = R"({"member":)" + nlohmann::json(member).dump() + R"(,"value":)" + value + "}";
  it->second = std::move(value);
  return event;
}

std::string StateEvents::snapshot() {
  return state_text(store_, [this](std::string_view member, const std::string& value) {
    last_sent_[std::string(member)] = value;
  });
}

}  // namespace wendrix
