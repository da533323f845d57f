// The host's command table: the eleven commands pages may call, their
// arguments, results and failure texts, and the dispatch that checks a call
// against the table before running anything.
//
//   command                 arguments        result
//   show_notch              -                null
//   hide_notch              -                null
//   hide_quick_task         -                null
//   queue_quick_task        title: string    null
//   get_shortcut_action     -                "quick-task" | "toggle-window"
//   set_shortcut_action     action: string   the stored action's name
//   get_autostart           -                "on" | "off"
//   set_autostart           state: string    the stored state, "on" | "off"
//   read_clipboard_update   -                null | {"changeCount", "text"}
//   write_clipboard_text    text: string     null
//   open_external_url       url: string      null
//
// The failure texts are those of the operations (notch_panel.h,
// quick_task.h, shortcut_action.h, autostart.h, clipboard_commands.h, external_links.h).
// Transports (WebKit message handlers, the test fake) call dispatch on the
// main thread. Every command answers before dispatch returns except
// open_external_url, which answers once its opener has ended.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "native/host/host.h"
#include "native/pages/call_outcome.h"

namespace wendrix::host {

// A command's answer is a CallOutcome (native/pages/call_outcome.h), the one
// outcome type of every call a page makes; a rejected call is `refused`.
// Its reply is called exactly once, on the main thread.

struct CommandShape {
  std::string_view name;
  std::span<const std::string_view> arguments;  // members of the arguments object, each a JSON string
  // REQUIRES: `args` passed dispatch's checks against `arguments`.
  void (*run)(Host& host, const nlohmann::json& args, CallReply reply);
};

// The eleven commands, in the order above.
std::span<const CommandShape> host_commands();

// Runs the command `name` with `args`, a JSON object of named arguments (null
// counts as {}), and answers through `reply`. A call is rejected without
// running anything, with a text naming the problem, when the name is not in
// the table, `args` is not an object, an argument is missing or not a string,
// or `args` has a member the command does not take. Otherwise the answer is
// the command's result or failure text. An exception escaping the command (a
// failed lock) becomes its failure text.
void dispatch(Host& host, std::string_view name, const nlohmann::json& args, CallReply reply);

}  // namespace wendrix::host
