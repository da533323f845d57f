// JSON views of the workspace store's state, as scripts and pages see it.
// The session is shown without its token and vault key.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/workspace_store.h"

namespace wendrix {

nlohmann::ordered_json to_json(const Folder& folder);
nlohmann::ordered_json to_json(const Note& note);
nlohmann::ordered_json to_json(const TaskSection& section);
nlohmann::ordered_json to_json(const Task& task);
nlohmann::ordered_json to_json(const OtpAccount& account);  // without the secret
nlohmann::ordered_json to_json(const ClipboardItem& item);

// The session minus `token` and `vault_key`, or null.
nlohmann::ordered_json public_session(const std::optional<nlohmann::json>& session);

// The names of the state members, in the order state_to_json writes them.
const std::vector<std::string_view>& state_members();

// One member's value; throws std::invalid_argument for an unknown name.
nlohmann::ordered_json member_json(const WorkspaceStore& store, std::string_view member);

// {"member", "item", "index"} for the item `id` of list `member`: the item and
// its position in the list now. nullopt when the list does not hold it.
std::optional<nlohmann::ordered_json> list_item_event(const WorkspaceStore& store, std::string_view member,
                                                      std::string_view id);

// Lists, selections, `session`, `syncState`, `syncError` (why the sync failed, or null),
// `syncRefused` (records set aside: kind, id, reason) and `initialized`.
nlohmann::ordered_json state_to_json(const WorkspaceStore& store);

}  // namespace wendrix
