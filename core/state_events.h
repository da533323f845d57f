// The store's changes as the events a page's mirror applies.
//
// A write of one list item becomes {"member", "item", "index"}; any other
// change becomes {"member", "value"} with the member's whole value. A whole
// value equal to the one last sent is skipped, so the reload that ends every
// sync costs the pages nothing when the sync changed nothing.
//
// Invariant: after every event returned here (and after every snapshot), a
// mirror that applied them equals the store's state.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/workspace_store.h"

namespace wendrix {

class StateEvents {
 public:
  explicit StateEvents(const WorkspaceStore& store) : store_(store) {}

  // The JSON text of the "change" event for one change notification of the
  // store, or nullopt when the pages already hold that value.
  std::optional<std::string> on_change(std::string_view member, std::optional<std::string_view> item_id);

  // The whole state as JSON text (a "snapshot" event).
  std::string snapshot();

  // What a new mirror starts from, handed to `emit` as (event name, JSON
  // text) in order: a "snapshot" without the long lists (notes or tasks of
  // more than 500 items), then one "change" with the whole value of each of
  // those, notes last. A page can show its shell as soon as the snapshot is
  // in; once all are applied its mirror equals the state. Each event is
  // emitted before the next is encoded.
  void opening_events(const std::function<void(std::string_view name, std::string_view data)>& emit);

 private:
  std::string snapshot_without(const std::function<bool(std::string_view member)>& left_out);

  const WorkspaceStore& store_;
  std::map<std::string, std::string, std::less<>> last_sent_;  // member -> its value's JSON text
};

}  // namespace wendrix
