// Store operations by name with JSON arguments: the one entry point that
// scripts (`wendrix call`) and pages use. Arguments are one JSON object; `id`
// names the record acted on, other members take the operation's parameter
// names. Unknown operations, unknown or missing arguments and mistyped values
// are refused before anything runs. The operations themselves are registered
// by their domains (store_registry.h).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <asio/awaitable.hpp>

#include "core/api_client.h"
#include "core/store_registry.h"
#include "core/workspace_store.h"

namespace wendrix {

// Runs `name` with `args` (an object) and returns its JSON result (null when
// the operation answers nothing). Throws OperationError for a refused call and
// the operation's own error (e.g. "Vault is locked") when it fails.
nlohmann::ordered_json run_operation(WorkspaceStore& store, std::string_view name, const nlohmann::ordered_json& args);

// The same with the arguments as the caller's JSON text, as a page sends them:
// the text is checked once, and a document argument (a note's) is kept as its
// text, never parsed into a tree. Refuses text that is not JSON with "The
// arguments are not valid JSON", before looking at the name.
nlohmann::ordered_json run_operation_text(WorkspaceStore& store, std::string_view name, std::string_view args_json);

bool is_operation(std::string_view name);

// Operations that wait for the server, run as coroutines on the store's loop:
//   syncNow                     ends when the sync has ended (it reports through syncState)
//   requestCode {email}         -> {"debug_code"?}: only the development code of the answer
//   login {email, code}         checks the code with the server, then signs in with the session
// Refusals are those of run_operation; failures are the server's or transport's errors.
bool is_waiting_operation(std::string_view name);
asio::awaitable<nlohmann::ordered_json> run_waiting_operation(WorkspaceStore& store, ApiClient& api, std::string name,
                                                              nlohmann::ordered_json args);

// One line per operation with its arguments, for `wendrix call --help`.
std::string operations_help();

// The table as JSON, for `wendrix call --help --json`: [{"name", "kind",
// "params": [{"name", "type", "required"}]}] in the order of operations_help.
nlohmann::ordered_json operations_json();

}  // namespace wendrix
