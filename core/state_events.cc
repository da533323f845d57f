#include "core/state_events.h"

#include "core/state_json.h"

namespace wendrix {
namespace {

// The largest member by far (documents of about 1 KB each), and not what the
// first screen shows.
bool deferred(std::string_view member) { return member == "notes"; }

}  // namespace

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

std::string StateEvents::snapshot_without(bool (*left_out)(std::string_view member)) {
  std::string out = "{";
  for (const auto member : state_members()) {
    if (left_out(member)) continue;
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

std::string StateEvents::snapshot() {
  return snapshot_without([](std::string_view) { return false; });
}

void StateEvents::opening_events(const std::function<void(std::string_view name, std::string_view data)>& emit) {
  emit("snapshot", snapshot_without(deferred));
  for (const auto member : state_members()) {
    if (!deferred(member)) continue;
    std::string value = member_json(store_, member).dump();
    emit("change", R"({"member":)" + nlohmann::json(member).dump() + R"(,"value":)" + value + "}");
    last_sent_[std::string(member)] = std::move(value);
  }
}

}  // namespace wendrix
