/*
 * Implements the two pasteboard commands over the host's Platform. The last seen change count in
 * host state is their only memory between polls.
 */
#include "native/host/clipboard_commands.h"

#include "core/text_util.h"

namespace wendrix::host {

std::optional<ClipboardSnapshot> read_clipboard_update(Host& host) {
  Platform& p = host.platform;
  const std::int64_t count = p.pasteboard_change_count();
  return host.state.last_change_count.with([&](auto& last) -> std::optional<ClipboardSnapshot> {
    if (last == count) return std::nullopt;
    last = count;
    if (p.pasteboard_is_secret()) return std::nullopt;
    // Absent text counts as empty, so it falls into the blank case below.
    std::string text = p.pasteboard_text().value_or("");
    if (trim_white_space(text).empty()) return std::nullopt;
    return ClipboardSnapshot{count, std::move(text)};
  });
}

Status write_clipboard_text(Host& host, std::string_view text) {
  if (!host.platform.write_pasteboard_text(text)) return Status::failure("failed to write clipboard");
  return Status::success();
}

}  // namespace wendrix::host
