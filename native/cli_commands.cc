#include "native/cli_commands.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <iostream>

#include "core/database_recovery.h"
#include "core/operation_table.h"
#include "core/state_json.h"
#include "core/workspace_files.h"

namespace wendrix {

namespace {

// Runs `work` on the workspace's loop to completion and returns its result.
template <class T>
T run_on_loop(OpenWorkspace& w, asio::awaitable<T> work) {
  auto future = asio::co_spawn(*w.loop, std::move(work), asio::use_future);
  w.loop->restart();  // a loop that ran out of work before stays stopped until restarted
  w.loop->run();
  return future.get();
}

// The sync status with, when there is one, why it failed and what was set aside.
void add_sync_status(nlohmann::ordered_json& out, const WorkspaceStore& store) {
  out["syncState"] = store.sync_state();
  if (store.sync_error()) out["syncError"] = *store.sync_error();
  if (!store.sync_refused().empty()) out["syncRefused"] = member_json(store, "syncRefused");
}

nlohmann::ordered_json account_summary(const WorkspaceStore& store) {
  nlohmann::ordered_json out = {{"session", public_session(store.session())}};
  add_sync_status(out, store);
  return out;
}

std::string read_code_from_terminal(const std::string& email) {
  std::cerr << "A sign-in code was sent to " << email << ". Enter the 6-digit code: " << std::flush;
  std::string code;
  std::getline(std::cin, code);
  return code;
}

}  // namespace

int run_state_command(const std::optional<std::string>& data_dir) {
  try {
    auto workspace = open_workspace(resolve_data_dir(data_dir));
    std::cout << state_to_json(*workspace.store).dump(2) << std::endl;
    return workspace.store->has_vault_key() ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
}

int run_call_command(const std::string& operation, const std::string& json_args,
                     const std::optional<std::string>& data_dir) {
  // Refuse a bad call before touching the data directory.
  const auto args = nlohmann::ordered_json::parse(json_args.empty() ? "{}" : json_args, nullptr, false);
  if (args.is_discarded()) {
    std::cerr << "The arguments are not valid JSON" << std::endl;
    return 1;
  }
  if (!is_operation(operation) && !is_waiting_operation(operation)) {
    std::cerr << "Unknown operation: " << operation << " (see wendrix call --help)" << std::endl;
    return 1;
  }
  if (!args.is_object()) {
    std::cerr << "The arguments must be one JSON object" << std::endl;
    return 1;
  }
  try {
    auto workspace = open_workspace(resolve_data_dir(data_dir));
    const auto result =
        is_waiting_operation(operation)
            ? run_on_loop(workspace, run_waiting_operation(*workspace.store, *workspace.api, operation, args))
            : run_operation(*workspace.store, operation, args);
    workspace.loop->restart();
    workspace.loop->run();  // let the sync that the write asked for finish
    std::cout << result.dump(2) << std::endl;
    // The process ends with this answer: the loaded lists (every record of the
    // workspace) go back to the system at once rather than item by item. The
    // database, lock and files still close in order.
    static_cast<void>(workspace.store.release());
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
}

int print_operations_json() {
  std::cout << operations_json().dump(2) << std::endl;
  return 0;
}

int run_login_command(const LoginOptions& options, const std::optional<std::string>& data_dir) {
  try {
    auto workspace = open_workspace(resolve_data_dir(data_dir));
    // No key in use (start-up could not find it) is no reason to stop: the
    // account's key restores it when it is the key the records are sealed under.
    auto& api = *workspace.api;
    const auto answer = run_on_loop(workspace, api.request_code(options.email));
    std::string code;
    if (options.code) {
      code = *options.code;
    } else if (options.use_debug_code && answer.contains("debug_code") && answer["debug_code"].is_string()) {
      code = answer["debug_code"].get<std::string>();
    } else {
      code = read_code_from_terminal(options.email);
    }
    auto session = run_on_loop(workspace, api.verify_code(options.email, code));
    auto& store = *workspace.store;
    run_on_loop(workspace, [](WorkspaceStore& s, nlohmann::json sess) -> asio::awaitable<int> {
      co_await s.login(std::move(sess));
      co_return 0;
    }(store, std::move(session)));
    std::cout << account_summary(store).dump(2) << std::endl;
    return store.sync_state() == "error" ? 1 : 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
}

int run_logout_command(const std::optional<std::string>& data_dir) {
  try {
    auto workspace = open_workspace(resolve_data_dir(data_dir));
    workspace.loop->run();  // a sync started by adopting the session ends first
    run_on_loop(workspace, [](WorkspaceStore& s) -> asio::awaitable<int> {
      co_await s.logout();
      co_return 0;
    }(*workspace.store));
    std::cout << account_summary(*workspace.store).dump(2) << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
}

int run_sync_command(const std::optional<std::string>& data_dir) {
  try {
    auto workspace = open_workspace(resolve_data_dir(data_dir));
    workspace.loop->run();  // start-up's own sync, if a session was adopted
    auto& store = *workspace.store;
    run_on_loop(workspace, [](WorkspaceStore& s) -> asio::awaitable<int> {
      co_await s.sync_now();
      co_return 0;
    }(store));
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    add_sync_status(out, store);
    std::cout << out.dump(2) << std::endl;
    return store.sync_state() == "error" ? 1 : 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
}

int run_recover_command(const std::optional<std::string>& data_dir) {
  try {
    const auto report = recover_database(resolve_data_dir(data_dir));
    nlohmann::ordered_json rows = nlohmann::ordered_json::object();
    for (const auto& [table, count] : report.rows) rows[table] = count;
    nlohmann::ordered_json kinds = nlohmann::ordered_json::object();
    for (const auto& [kind, count] : report.records_by_kind) kinds[kind] = count;
    const nlohmann::ordered_json out = {
        {"database", report.database.string()},
        {"damagedCopy", report.damaged_copy.string()},
        {"integrity", report.integrity},
        {"everyRowRead", report.every_row_read},
        {"savedRows", rows},
        {"savedRecordsByKind", kinds},
        {"syncCursorReset", report.sync_cursor_reset},
    };
    std::cout << out.dump(2) << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
}

}  // namespace wendrix
