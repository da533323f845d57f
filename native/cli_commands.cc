#include "native/cli_commands.h"

#include <iostream>

#include "core/operation_table.h"
#include "core/state_json.h"
#include "core/workspace_files.h"

namespace wendrix {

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
  if (!is_operation(operation)) {
    std::cerr << "Unknown operation: " << operation << " (see wendrix call --help)" << std::endl;
    return 1;
  }
  if (!args.is_object()) {
    std::cerr << "The arguments must be one JSON object" << std::endl;
    return 1;
  }
  try {
    auto workspace = open_workspace(resolve_data_dir(data_dir));
    std::cout << run_operation(*workspace.store, operation, args).dump(2) << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
}

}  // namespace wendrix
