/*
 * Maps command names to runners and checks each call's arguments before any command runs. Each
 * entry of kCommands names its required string arguments and a runner taking the host, the
 * arguments and a reply. dispatch finds the entry, lets rejection check the JSON, then runs it.
 * Most runners are wrapped by answered_at_once and reply before returning. open_external_url
 * replies later from its opener's callback. Feature Status results become CallOutcome values
 * through from_status, and a shared once-only reply keeps one answer per call, even when a command
 * throws.
 */
#include "native/host/command_table.h"

#include <array>
#include <exception>
#include <memory>
#include <utility>

#include "native/host/autostart.h"
#include "native/host/clipboard_commands.h"
#include "native/host/external_links.h"
#include "native/host/notch_panel.h"
#include "native/host/quick_task.h"
#include "native/host/shortcut_action.h"

namespace wendrix::host {
namespace {

// Every name listed for a command is required and must be a JSON string; no command takes optional
// or non-string arguments.
constexpr std::array<std::string_view, 0> kNone{};
constexpr std::array<std::string_view, 1> kTitle{"title"};
constexpr std::array<std::string_view, 1> kAction{"action"};
constexpr std::array<std::string_view, 1> kText{"text"};
constexpr std::array<std::string_view, 1> kUrl{"url"};
constexpr std::array<std::string_view, 1> kState{"state"};

// A successful Status carries no value, so the command answers JSON null.
CallOutcome from_status(const Status& s) {
  return s.ok() ? CallOutcome::success(nullptr) : CallOutcome::failed(s.failure_text());
}

// The call's problem, or an empty text when it fits the command's arguments.
std::string rejection(const CommandShape& command, const nlohmann::json& args) {
  const std::string name(command.name);
  // Null is accepted as "no arguments". nlohmann's contains is false on null, so a null call to
  // queue_quick_task is turned away with missing argument "title", while get_autostart passes.
  if (!args.is_null() && !args.is_object()) return name + ": the arguments must be a JSON object";
  for (const auto argument : command.arguments) {
    const std::string member(argument);
    if (!args.contains(member)) return name + ": missing argument \"" + member + "\"";
    if (!args.at(member).is_string()) return name + ": argument \"" + member + "\" must be a string";
  }
  if (args.is_null()) return {};
  // Checked last, so {"title":"x","extra":1} for queue_quick_task is rejected only for "extra".
  for (auto it = args.begin(); it != args.end(); ++it) {
    bool taken = false;
    for (const auto argument : command.arguments) taken = taken || it.key() == argument;
    if (!taken) return name + ": unknown argument \"" + it.key() + "\"";
  }
  return {};
}

// Only reached after rejection confirmed the member exists and is a string, so at and get do not
// throw here.
std::string string_arg(const nlohmann::json& args, const char* name) { return args.at(name).get<std::string>(); }

CallOutcome run_show_notch(Host& host, const nlohmann::json&) { return from_status(show_notch(host)); }
CallOutcome run_hide_notch(Host& host, const nlohmann::json&) { return from_status(hide_notch(host)); }
CallOutcome run_hide_quick_task(Host& host, const nlohmann::json&) { return from_status(hide_quick_task(host)); }

CallOutcome run_queue_quick_task(Host& host, const nlohmann::json& args) {
  return from_status(queue_quick_task(host, string_arg(args, "title")));
}

CallOutcome run_get_shortcut_action(Host& host, const nlohmann::json&) {
  return CallOutcome::success(std::string(get_shortcut_action(host)));
}

CallOutcome run_set_shortcut_action(Host& host, const nlohmann::json& args) {
  const auto stored = set_shortcut_action(host, string_arg(args, "action"));
  if (!stored.ok()) return CallOutcome::failed(stored.failure_text());
  // Answers with the stored action's name from shortcut_action_name, not the argument text as
  // given.
  return CallOutcome::success(std::string(shortcut_action_name(stored.value())));
}

CallOutcome run_get_autostart(Host& host, const nlohmann::json&) {
  return CallOutcome::success(std::string(get_autostart(host)));
}

CallOutcome run_set_autostart(Host& host, const nlohmann::json& args) {
  const auto stored = set_autostart(host, string_arg(args, "state"));
  if (!stored.ok()) return CallOutcome::failed(stored.failure_text());
  return CallOutcome::success(std::string(stored.value()));
}

CallOutcome run_read_clipboard_update(Host& host, const nlohmann::json&) {
  const auto snapshot = read_clipboard_update(host);
  // Null means nothing new to report; a snapshot goes out through to_json.
  return CallOutcome::success(snapshot ? to_json(*snapshot) : nlohmann::ordered_json(nullptr));
}

CallOutcome run_write_clipboard_text(Host& host, const nlohmann::json& args) {
  return from_status(write_clipboard_text(host, string_arg(args, "text")));
}

// The opener runs while the main thread goes on; the answer follows its end.
void run_open_external_url(Host& host, const nlohmann::json& args, CallReply reply) {
  // The reply moves into the completion callback, so the answer may arrive after dispatch has
  // returned.
  open_external_url(host, string_arg(args, "url"), [reply = std::move(reply)](const Status& s) { reply(from_status(s)); });
}

// A command whose answer is ready when it returns.
template <CallOutcome (*Run)(Host&, const nlohmann::json&)>
void answered_at_once(Host& host, const nlohmann::json& args, CallReply reply) {
  // Adapts a runner that returns its outcome to the reply-taking signature the table needs.
  reply(Run(host, args));
}

// The size, 11, matches the entries listed; host_commands and dispatch see exactly these.
constexpr std::array<CommandShape, 11> kCommands{{
    {"show_notch", kNone, answered_at_once<run_show_notch>},
    {"hide_notch", kNone, answered_at_once<run_hide_notch>},
    {"hide_quick_task", kNone, answered_at_once<run_hide_quick_task>},
    {"queue_quick_task", kTitle, answered_at_once<run_queue_quick_task>},
    {"get_shortcut_action", kNone, answered_at_once<run_get_shortcut_action>},
    {"set_shortcut_action", kAction, answered_at_once<run_set_shortcut_action>},
    {"get_autostart", kNone, answered_at_once<run_get_autostart>},
    {"set_autostart", kState, answered_at_once<run_set_autostart>},
    {"read_clipboard_update", kNone, answered_at_once<run_read_clipboard_update>},
    {"write_clipboard_text", kText, answered_at_once<run_write_clipboard_text>},
    {"open_external_url", kUrl, run_open_external_url},
}};

}  // namespace

// The span views the static table, so it stays valid for the program's whole run.
std::span<const CommandShape> host_commands() { return kCommands; }

void dispatch(Host& host, std::string_view name, const nlohmann::json& args, CallReply reply) {
  const CommandShape* command = nullptr;
  // Scans every entry without stopping; with a repeated name the later entry would be chosen.
  for (const auto& c : kCommands) {
    if (c.name == name) command = &c;
  }
  // turned_away marks calls that never reached a command, and failed marks commands that ran and
  // failed.
  if (!command) return reply(CallOutcome::turned_away("unknown command \"" + std::string(name) + "\""));
  if (auto problem = rejection(*command, args); !problem.empty()) {
    return reply(CallOutcome::turned_away(std::move(problem)));
  }
  // Commands that throw do so before they answer (a failed lock); the reply
  // is kept here until then.
  auto once = std::make_shared<CallReply>(std::move(reply));
  try {
    command->run(host, args, [once](CallOutcome outcome) {
      if (auto answer = std::exchange(*once, nullptr)) answer(std::move(outcome));
    });
  } catch (const std::exception& e) {
    // When the command already answered before throwing, the reply is empty here and the
    // exception's text goes unreported.
    if (auto answer = std::exchange(*once, nullptr)) answer(CallOutcome::failed(e.what()));
  }
}

}  // namespace wendrix::host
