#include "core/state_events.h"

#include "core/state_json.h"

namespace wendrix {
namespace {

// Lists longer than this follow the snapshot instead of riding in it: a page
// shows its shell once the snapshot is in, and a long list costs time to
// encode, send and parse. A screenful is far below it.
constexpr std::size_t kSnapshotListItems = 500;

// The lists that grow with the workspace (the others stay small), in the
// order they follow the snapshot: the notes, with their documents, last.
constexpr std::string_view kGrowingLists[] = {"tasks", "notes"};

std::size_t growing_list_size(const WorkspaceStore& store, std::string_view member) {
  if (member == "notes") return store.notes().size();
  if (member == "tasks") return store.tasks().size();
  return 0;
}

}  // namespace

std::optional<std::string> StateEvents::on_change(std::string_view member, std::optional<std::string_view> item_id) {
  if (item_id) {
    if (auto event = list_item_event_text(store_, member, *item_id)) {
      // The list's text is no longer known: the next whole value must be sent.
      if (const auto it = last_sent_.find(member); it != last_sent_.end()) last_sent_.erase(it);
      return event;
    }
  }
  std::string value = member_text(store_, member);
  auto [it, inserted] = last_sent_.try_emplace(std::string(member));
  if (!inserted && it->second == value) return std::nullopt;
  std::string event = R"({"member":)" + nlohmann::json(member).dump() + R"(,"value":)" + value + "}";
  it->second = std::move(value);
  return event;
}

std::string StateEvents::snapshot_without(const std::function<bool(std::string_view member)>& left_out) {
  std::string out = "{";
  for (const auto member : state_members()) {
    if (left_out(member)) continue;
    std::string value = member_text(store_, member);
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
  auto follows = [this](std::string_view member) { return growing_list_size(store_, member) > kSnapshotListItems; };
  emit("snapshot", snapshot_without(follows));
  for (const auto member : kGrowingLists) {
    if (!follows(member)) continue;
    std::string value = member_text(store_, member);
    emit("change", R"({"member":)" + nlohmann::json(member).dump() + R"(,"value":)" + value + "}");
    last_sent_[std::string(member)] = std::move(value);
  }
}

}  // namespace wendrix
