// Store operations and interface settings as the pages reach them, whatever
// carries the request (HTTP in `wendrix serve`, WebKit message handlers in
// the desktop host). Everything here runs the work on the store's loop, so
// the store stays single-threaded.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/workspace_files.h"

namespace wendrix {

// A call's outcome: the result, or the failure text for the page.
struct CallOutcome {
  bool ok = true;
  nlohmann::ordered_json value;  // the result when ok, else the failure text
};

using CallDone = std::function<void(CallOutcome)>;

// Runs the store operation `op` with `args` on the workspace's loop and calls
// `done` on that loop with its outcome, once. Waiting operations (syncNow,
// requestCode, login, …) run to their end first. An unknown name is refused
// with "Unknown operation: OP".
void call_store_operation(OpenWorkspace& workspace, const std::string& op, const nlohmann::ordered_json& args,
                          CallDone done);

// The same with the arguments as the page's JSON text (empty means {}): a
// note's document in it stays text (run_operation_text). Text that is not
// JSON is refused with "The arguments are not valid JSON".
void call_store_operation_text(OpenWorkspace& workspace, const std::string& op, std::string args_json, CallDone done);

// Interface setting keys begin with "wendrix." and name something after it.
bool is_interface_setting_key(const std::string& key);

// Every interface setting, as {"wendrix.locale": "ru", …}. On the loop thread.
// Throws std::runtime_error with the system's text when the file is unreadable.
nlohmann::ordered_json read_interface_settings(SettingsFile& settings);

// Stores one setting. On the loop thread. Throws std::invalid_argument for a
// key that is not an interface setting, std::runtime_error when the write fails.
void write_interface_setting(SettingsFile& settings, const std::string& key, const std::string& value);

}  // namespace wendrix
