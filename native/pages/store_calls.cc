/*
 * Runs a page's store call on the workspace's loop and hands its outcome to `done` there, choosing
 * the path from the operation table. Unknown names get a posted refusal. Waiting operations run as
 * a coroutine whose completion reports either the result or the exception's text. Plain operations
 * run in a posted task that catches their exception. The text form parses arguments only for names
 * the table does not run from text. Interface settings are filtered and guarded by the "wendrix."
 * key prefix.
 */
#include "native/pages/store_calls.h"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>

#include <exception>
#include <stdexcept>

#include "core/operation_table.h"

namespace wendrix {

void call_store_operation(OpenWorkspace& workspace, const std::string& op, const nlohmann::ordered_json& args,
                          CallDone done) {
  if (!is_operation(op) && !is_waiting_operation(op)) {
    // Even the refusal is posted, so `done` runs on the loop and not on the caller's thread.
    asio::post(*workspace.loop, [done = std::move(done), op] { done({false, "Unknown operation: " + op}); });
    return;
  }
  if (is_waiting_operation(op)) {
    asio::co_spawn(*workspace.loop, run_waiting_operation(*workspace.store, *workspace.api, op, args),
                   [done = std::move(done)](std::exception_ptr error, nlohmann::ordered_json result) {
                     // co_spawn's completion gets either an exception or the coroutine's value;
                     // rethrowing the exception recovers its text.
                     if (!error) return done({true, std::move(result)});
                     try {
                       std::rethrow_exception(error);
                     } catch (const std::exception& e) {
                       done({false, e.what()});
                     }
                   });
    return;
  }
  asio::post(*workspace.loop, [&workspace, op, args, done = std::move(done)] {
    CallOutcome outcome;
    try {
      outcome = {true, run_operation(*workspace.store, op, args)};
    } catch (const std::exception& e) {
      outcome = {false, e.what()};
    }
    done(std::move(outcome));
  });
}

void call_store_operation_text(OpenWorkspace& workspace, const std::string& op, std::string args_json, CallDone done) {
  if (!is_operation(op)) {
    // Waiting and unknown operations: small arguments, read as a tree.
    const auto args = nlohmann::ordered_json::parse(args_json.empty() ? "{}" : args_json, nullptr, false);
    if (args.is_discarded()) {
      asio::post(*workspace.loop, [done = std::move(done)] { done({false, "The arguments are not valid JSON"}); });
      return;
    }
    return call_store_operation(workspace, op, args, std::move(done));
  }
  asio::post(*workspace.loop, [&workspace, op, text = std::move(args_json), done = std::move(done)] {
    CallOutcome outcome;
    try {
      outcome = {true, run_operation_text(*workspace.store, op, text)};
    } catch (const std::exception& e) {
      outcome = {false, e.what()};
    }
    done(std::move(outcome));
  });
}

// The length check keeps out the bare prefix: "wendrix.locale" passes, while "wendrix." and
// "other.key" do not.
bool is_interface_setting_key(const std::string& key) { return key.size() > 8 && key.rfind("wendrix.", 0) == 0; }

nlohmann::ordered_json read_interface_settings(SettingsFile& settings) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [key, text] : settings.all()) {
    if (is_interface_setting_key(key)) out[key] = text;
  }
  return out;
}

void write_interface_setting(SettingsFile& settings, const std::string& key, const std::string& value) {
  if (!is_interface_setting_key(key)) throw std::invalid_argument("Setting keys begin with \"wendrix.\"");
  settings.set(key, value);
}

}  // namespace wendrix
