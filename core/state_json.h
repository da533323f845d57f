// JSON views of the workspace store's state, as scripts and pages see it.
// The session is shown without its token and vault key.
//
// The members and their encoders are registered by the store's domains
// (store_registry.h). Encoders write text: a note's document is spliced in as
// the text the store holds, never parsed to be printed again.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/workspace_store.h"

namespace wendrix {

nlohmann::ordered_json to_json(const Folder& folder);
nlohmann::ordered_json to_json(const Note& note);  // parses the document: for callers that need a tree
nlohmann::ordered_json to_json(const TaskSection& section);
nlohmann::ordered_json to_json(const Task& task);
nlohmann::ordered_json to_json(const OtpAccount& account);  // without the secret
nlohmann::ordered_json to_json(const ClipboardItem& item);

// The same items appended to `out` as JSON text, byte for byte what
// to_json(item).dump() prints for a document held as minified text.
void write_item_json(std::string& out, const Folder& folder);
void write_item_json(std::string& out, const Note& note);
void write_item_json(std::string& out, const TaskSection& section);
void write_item_json(std::string& out, const Task& task);
void write_item_json(std::string& out, const OtpAccount& account);
void write_item_json(std::string& out, const ClipboardItem& item);

// The session minus `token` and `vault_key`, or null.
nlohmann::ordered_json public_session(const std::optional<nlohmann::json>& session);

// The names of the state members, in the order state_to_json writes them.
const std::vector<std::string_view>& state_members();

// One member's value as JSON text; throws std::invalid_argument for an unknown name.
std::string member_text(const WorkspaceStore& store, std::string_view member);
// The same as a tree.
nlohmann::ordered_json member_json(const WorkspaceStore& store, std::string_view member);

// The text of {"member", "item", "index"} for the item `id` of list `member`:
// the item and its position in the list now. nullopt when `member` is no list
// or the list does not hold it.
std::optional<std::string> list_item_event_text(const WorkspaceStore& store, std::string_view member,
                                                std::string_view id);
// The same as a tree.
std::optional<nlohmann::ordered_json> list_item_event(const WorkspaceStore& store, std::string_view member,
                                                      std::string_view id);

// Lists, selections, `session`, `syncState`, `syncError` (why the sync failed, or null),
// `syncRefused` (records set aside: kind, id, reason) and `initialized`, as text;
// `each` (when given) also receives every member's name and value text.
std::string state_text(const WorkspaceStore& store,
                       const std::function<void(std::string_view member, const std::string& value)>& each = {});
// The same as a tree.
nlohmann::ordered_json state_to_json(const WorkspaceStore& store);

}  // namespace wendrix
