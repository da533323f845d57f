// `wendrix`: the application's one executable.
#include <CLI/CLI.hpp>

#include <iostream>

#include "core/operation_table.h"
#include "native/cli_commands.h"

int main(int argc, char** argv) {
  CLI::App app{"Wendrix: notes, tasks, calendar, clipboard history and one-time codes"};
  app.require_subcommand(1);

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

  CLI11_PARSE(app, argc, argv);
  if (state->parsed()) return wendrix::run_state_command(data_dir);
  if (call->parsed()) return wendrix::run_call_command(operation, json_args, data_dir);
  return 2;
}
