#include "core/state_events.h"

#include "core/state_json.h"

namespace wendrix {

std::optional<std::string> StateEvents::on_change(std::string_view member, std::optional<std::string_view> item_id) {
  if (item_id) {
    if (auto event = list_item_event(store_, member, *item_id)) {
      // The list's text is no longer known: the next whole value must be sent.
      if (const auto it = last_sent_.find(member); it != last_sent_.end()) last_sent_.erase(it);
      return event->dump();
    }
  }
  std::string value = member_json(store_, member).dump();
  auto [it, inserted] = last_sent_.try_emplace(std::string(member));
  if (!inserted && it->second == value) return std::nullopt;
  std::string event = R"({"member":)" + nlohmann::json(member).dump() + R"(,"value":)" + value + "}";
  it->second = std::move(value);
  return event;
}

std::string StateEvents::snapshot() {
  std::string out = "{";
  for (const auto member : state_members()) {
    std::string value = member_json(store_, member).dump();
    if (out.size() > 1) out += ',';
    out += nlohmann::json(member).dump();
    out += ':';
    out += value;
    last_sent_[std::string(member)] = std::move(value);
  }
  out += '}';
  return out;
}

std::vector<StateEvents::Opening> StateEvents::opening_events() {
  std::vector<Opening> out;
  out.push_back({"snapshot", snapshot()});
  return out;
}

}  // namespace wendrix
