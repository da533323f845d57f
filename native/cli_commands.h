// Script subcommands of `wendrix`: `state` prints the store's state, `call`
// runs one store operation by name, `login`, `logout` and `sync` manage the
// account, `recover` rescues a damaged database. They print JSON on standard output and return the process exit
// status (0 success, 1 failure).
#pragma once

#include <optional>
#include <string>

namespace wendrix {

int run_state_command(const std::optional<std::string>& data_dir);
int run_call_command(const std::string& operation, const std::string& json_args,
                     const std::optional<std::string>& data_dir);
// `wendrix call --help --json`: the operation table as JSON (name, kind,
// params with name, type, required), for tools and the page's own copy's test.
int print_operations_json();

struct LoginOptions {
  std::string email;
  std::optional<std::string> code;
  bool use_debug_code = false;
};
int run_login_command(const LoginOptions& options, const std::optional<std::string>& data_dir);
int run_logout_command(const std::optional<std::string>& data_dir);
int run_sync_command(const std::optional<std::string>& data_dir);

// `wendrix recover`: copies every readable row of a damaged database into a
// fresh one that takes its place, keeps the damaged file beside it and prints
// what was saved.
int run_recover_command(const std::optional<std::string>& data_dir);

}  // namespace wendrix
