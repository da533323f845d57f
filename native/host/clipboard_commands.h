// The pasteboard commands: reporting newly copied text to the clipboard
// history, and putting a text on the pasteboard.
#pragma once

#include <optional>
#include <string_view>

#include "native/host/host.h"

namespace wendrix::host {

// Command read_clipboard_update, polled by the clipboard view. Reads the
// change count first; when it equals the last one seen, answers nullopt
// without reading the content. Otherwise it records the count as seen before
// reading anything else (so a change is reported at most once, whatever its
// content) and answers the plain text, untrimmed, with its count, or nullopt
// when the text is blank or absent, or when a password manager marked the
// content as secret (its text is then never read). The first call after
// start reports whatever is on the pasteboard. The count's mutex is held from
// the comparison to the answer, so overlapping calls never report one change
// twice. Main thread.
std::optional<ClipboardSnapshot> read_clipboard_update(Host& host);

// Command write_clipboard_text: replaces the pasteboard's content with `text`
// ("failed to write clipboard" when refused). The last seen count is left
// alone, so the next read reports the written text.
Status write_clipboard_text(Host& host, std::string_view text);

}  // namespace wendrix::host
