// JSON views of the workspace store's state, as scripts and pages see it.
// The session is shown without its token and vault key.
#pragma once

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

// Lists, selections, `session`, `syncState` and `initialized`.
nlohmann::ordered_json state_to_json(const WorkspaceStore& store);

}  // namespace wendrix
