/*
 * Reads and writes the autostart desktop entry at the path the platform gives, keeping no state of
 * its own. get_autostart reads the file and looks for the two switch-off lines with has_line.
 * set_autostart checks the requested state first. It then either removes the file, or creates the
 * file's directory and writes a fresh entry built by autostart_entry around the platform's launch
 * command. Every failure comes back as text in the Result, with no exception.
 */
#include "native/host/autostart.h"

#include <system_error>

#include "native/host/app_config.h"
#include "native/host/file_io.h"

namespace wendrix::host {
namespace {

// A line "key=value" of the entry, white space around the value ignored.
bool has_line(std::string_view content, std::string_view key, std::string_view value) {
  // The bound includes start == size, so the text after the last newline still forms a line, and
  // an empty text is checked as one empty line.
  std::size_t start = 0;
  while (start <= content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    // The key must open the line and be followed by something, and only spaces may sit around '='.
    // So "Hiddenx=true" fails at the '=' check. Example: "Hidden = true\r" is trimmed to "Hidden =
    // true", rest becomes "= true" and then "true", a match.
    if (line.size() > key.size() && line.substr(0, key.size()) == key) {
      std::string_view rest = line.substr(key.size());
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      if (!rest.empty() && rest.front() == '=') {
        rest.remove_prefix(1);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        if (rest == value) return true;
      }
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string exec_quoted(std::string_view program) {
  const bool plain = program.find_first_of(" \t\n\"'\\><~|&;$*?#()`") == std::string_view::npos;
  if (plain && !program.empty()) return std::string(program);
  std::string out = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string autostart_entry(std::string_view command) {
  std::string entry = "[Desktop Entry]\nType=Application\nName=";
  entry += kProductName;
  entry += "\nComment=";
  entry += kDescription;
  entry += "\nExec=";
  entry += command;
  entry += "\nIcon=wendrix\nTerminal=false\nStartupNotify=false\nX-GNOME-Autostart-enabled=true\n";
  return entry;
}

std::string_view get_autostart(Host& host) {
  const auto file = host.platform.autostart_file();
  if (!file) return kAutostartOff;
  const auto content = read_whole_file(*file);
  if (!content) return kAutostartOff;
  if (has_line(*content, "Hidden", "true") || has_line(*content, "X-GNOME-Autostart-enabled", "false")) {
    return kAutostartOff;
  }
  return kAutostartOn;
}

Result<std::string_view> set_autostart(Host& host, std::string_view state) {
  // The state is checked before the path is asked for, so a bad state is reported even when no
  // config directory exists.
  if (state != kAutostartOn && state != kAutostartOff) {
    return Result<std::string_view>::failure("unknown autostart state");
  }
  const auto file = host.platform.autostart_file();
  if (!file) return Result<std::string_view>::failure("config directory unavailable");
  if (state == kAutostartOff) {
    std::error_code error;
    // std::filesystem::remove reports no error for a file that is already gone, so switching off
    // twice answers "off" both times.
    std::filesystem::remove(*file, error);
    if (error) return Result<std::string_view>::failure(error.message());
    // The answers are the constants, whose storage outlives the call, and never views of the
    // caller's `state`.
    return kAutostartOff;
  }
  // The autostart directory may not exist yet in a fresh configuration, so it is created before
  // the write.
  if (auto s = make_directories(file->parent_path()); !s.ok()) return Result<std::string_view>::failure(s.failure_text());
  if (auto s = write_whole_file(*file, autostart_entry(host.platform.launch_command())); !s.ok()) {
    return Result<std::string_view>::failure(s.failure_text());
  }
  return kAutostartOn;
}

}  // namespace wendrix::host
