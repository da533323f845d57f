// `wendrix`: the command the user runs; with no subcommand it becomes the desktop application.
#include <CLI/CLI.hpp>

#include <iostream>

#include "core/operation_table.h"
#include "native/cli_commands.h"
#include "native/desktop_launcher.h"
#include "native/serve/local_server.h"

int main(int argc, char** argv) {
  CLI::App app{"Wendrix: notes, tasks, calendar, clipboard history and one-time codes"};
  // Zero or one subcommand is accepted; with none, parsing succeeds and control falls through to
  // the desktop application at the end.
  app.require_subcommand(0, 1);
  app.footer("Without a subcommand, starts the desktop application (or shows its panel when it runs).");

  // Every subcommand except serve binds its --data-dir to this one variable; that is safe because
  // at most one subcommand is ever parsed.
  std::optional<std::string> data_dir;
  const char* data_dir_help = "Data directory (default: $WENDRIX_DATA_DIR, else $XDG_DATA_HOME/app.wendrix.client)";

  auto* state = app.add_subcommand("state", "Print the workspace state as JSON");
  state->add_option("--data-dir", data_dir, data_dir_help);

  std::string operation;
  std::string json_args = "{}";
  auto* call = app.add_subcommand("call", "Run one store operation and print its result as JSON");
  call->add_option("operation", operation, "Operation name, e.g. createInboxTask")->required();
  call->add_option("arguments", json_args, "Arguments as one JSON object, e.g. '{\"title\":\"Buy milk\"}'");
  call->add_option("--data-dir", data_dir, data_dir_help);
  call->footer("Operations and their arguments ([optional]):\n" + wendrix::operations_help());
  bool help_as_json = false;
  // This flag only changes the --help output; the CallForHelp handler below prints the operations
  // as JSON when call was parsed with it set.
  call->add_flag("--json", help_as_json, "With --help: print the operations and their arguments as JSON");

  wendrix::LoginOptions login_options;
  auto* login = app.add_subcommand("login", "Sign in with a code sent by e-mail, then sync");
  login->add_option("email", login_options.email, "Account e-mail address")->required();
  login->add_option("--code", login_options.code, "The 6-digit code (asked on standard input when absent)");
  login->add_flag("--use-debug-code", login_options.use_debug_code,
                  "Take the code the server answers in development mode");
  login->add_option("--data-dir", data_dir, data_dir_help);

  auto* logout = app.add_subcommand("logout", "Sign out; local data stays");
  logout->add_option("--data-dir", data_dir, data_dir_help);

  auto* sync = app.add_subcommand("sync", "Sync now and print the resulting sync state");
  sync->add_option("--data-dir", data_dir, data_dir_help);

  auto* recover = app.add_subcommand(
      "recover", "Copy every readable row of a damaged database into a fresh one; the damaged file is kept beside it");
  recover->add_option("--data-dir", data_dir, data_dir_help);

  wendrix::ServeOptions serve_options;
  auto* serve = app.add_subcommand("serve", "Serve the workspace to a browser on a loopback address of its own");
  serve->add_option("--port", serve_options.port, "Port (default: a free one)");
  serve->add_option("--data-dir", serve_options.data_dir, data_dir_help);

  // The top-level --data-dir, kept apart from the subcommands' option so that it reaches only the
  // desktop application.
  std::optional<std::string> desktop_data_dir;
  app.add_option("--data-dir", desktop_data_dir, data_dir_help);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // call->parsed() tells `wendrix call --help --json` apart from help asked for elsewhere; in
    // every other case app.exit prints the usual help and returns its exit code.
    if (call->parsed() && help_as_json) return wendrix::print_operations_json();
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  // Because of require_subcommand(0, 1), at most one of these checks is true, and each command's
  // return value becomes the process exit status.
  if (serve->parsed()) return wendrix::run_serve(serve_options);
  if (state->parsed()) return wendrix::run_state_command(data_dir);
  if (call->parsed()) return wendrix::run_call_command(operation, json_args, data_dir);
  if (login->parsed()) return wendrix::run_login_command(login_options, data_dir);
  if (logout->parsed()) return wendrix::run_logout_command(data_dir);
  if (sync->parsed()) return wendrix::run_sync_command(data_dir);
  if (recover->parsed()) return wendrix::run_recover_command(data_dir);
  // Reached only when no subcommand was given; the footer above says that a running instance shows
  // its panel instead of starting again.
  return wendrix::start_desktop_application(argv[0], desktop_data_dir);
}
