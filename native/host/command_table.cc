#include "native/host/command_table.h"

#include <array>
#include <exception>

#include "native/host/clipboard_commands.h"
#include "native/host/external_links.h"
#include "native/host/notch_panel.h"
#include "native/host/quick_task.h"
#include "native/host/shortcut_action.h"

namespace wendrix::host {
namespace {

constexpr std::array<std::string_view, 0> kNone{};
constexpr std::array<std::string_view, 1> kTitle{"title"};
constexpr std::array<std::string_view, 1> kAction{"action"};
constexpr std::array<std::string_view, 1> kText{"text"};
constexpr std::array<std::string_view, 1> kUrl{"url"};

CommandOutcome from_status(const Status& s) {
  return s.ok() ? CommandOutcome::success(nullptr) : CommandOutcome::failed(s.failure_text());
}

// The call's problem, or an empty text when it fits the command's arguments.
std::string rejection(const CommandShape& command, const nlohmann::json& args) {
  const std::string name(command.name);
  if (!args.is_null() && !args.is_object()) return name + ": the arguments must be a JSON object";
  for (const auto argument : command.arguments) {
    const std::string member(argument);
    if (!args.contains(member)) return name + ": missing argument \"" + member + "\"";
    if (!args.at(member).is_string()) return name + ": argument \"" + member + "\" must be a string";
  }
  if (args.is_null()) return {};
  for (auto it = args.begin(); it != args.end(); ++it) {
    bool taken = false;
    for (const auto argument : command.arguments) taken = taken || it.key() == argument;
    if (!taken) return name + ": unknown argument \"" + it.key() + "\"";
  }
  return {};
}

std::string string_arg(const nlohmann::json& args, const char* name) { return args.at(name).get<std::string>(); }

CommandOutcome run_show_notch(Host& host, const nlohmann::json&) { return from_status(show_notch(host)); }
CommandOutcome run_hide_notch(Host& host, const nlohmann::json&) { return from_status(hide_notch(host)); }
CommandOutcome run_hide_quick_task(Host& host, const nlohmann::json&) { return from_status(hide_quick_task(host)); }

CommandOutcome run_queue_quick_task(Host& host, const nlohmann::json& args) {
  return from_status(queue_quick_task(host, string_arg(args, "title")));
}

CommandOutcome run_get_shortcut_action(Host& host, const nlohmann::json&) {
  return CommandOutcome::success(std::string(get_shortcut_action(host)));
}

CommandOutcome run_set_shortcut_action(Host& host, const nlohmann::json& args) {
  const auto stored = set_shortcut_action(host, string_arg(args, "action"));
  if (!stored.ok()) return CommandOutcome::failed(stored.failure_text());
  return CommandOutcome::success(std::string(shortcut_action_name(stored.value())));
}

CommandOutcome run_read_clipboard_update(Host& host, const nlohmann::json&) {
  const auto snapshot = read_clipboard_update(host);
  return CommandOutcome::success(snapshot ? to_json(*snapshot) : nlohmann::ordered_json(nullptr));
}

CommandOutcome run_write_clipboard_text(Host& host, const nlohmann::json& args) {
  return from_status(write_clipboard_text(host, string_arg(args, "text")));
}

CommandOutcome run_open_external_url(Host& host, const nlohmann::json& args) {
  return from_status(open_external_url(host, string_arg(args, "url")));
}

constexpr std::array<CommandShape, 9> kCommands{{
    {"show_notch", kNone, run_show_notch},
    {"hide_notch", kNone, run_hide_notch},
    {"hide_quick_task", kNone, run_hide_quick_task},
    {"queue_quick_task", kTitle, run_queue_quick_task},
    {"get_shortcut_action", kNone, run_get_shortcut_action},
    {"set_shortcut_action", kAction, run_set_shortcut_action},
    {"read_clipboard_update", kNone, run_read_clipboard_update},
    {"write_clipboard_text", kText, run_write_clipboard_text},
    {"open_external_url", kUrl, run_open_external_url},
}};

}  // namespace

std::span<const CommandShape> host_commands() { return kCommands; }

CommandOutcome dispatch(Host& host, std::string_view name, const nlohmann::json& args) {
  const CommandShape* command = nullptr;
  for (const auto& c : kCommands) {
    if (c.name == name) command = &c;
  }
  if (!command) return CommandOutcome::failed("unknown command \"" + std::string(name) + "\"");
  if (auto problem = rejection(*command, args); !problem.empty()) return CommandOutcome::failed(std::move(problem));
  try {
    return command->run(host, args);
  } catch (const std::exception& e) {
    return CommandOutcome::failed(e.what());
  }
}

}  // namespace wendrix::host
