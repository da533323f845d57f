// The CLIPBOARD selection as the host's pasteboard: a change count and the
// content, fetched once per change and kept here, so that reading either
// never waits on another application (GTK's blocking clipboard reads run a
// nested main loop, in which a command handler could run again).
//
// Each owner change starts one asynchronous fetch: the offered targets, then
// the password-manager hint when offered, then the text unless the content
// is secret. The change count rises when a fetch completes, so a reader that
// sees a new count also sees that change's content. A fetch overtaken by a
// newer change is dropped.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wendrix::platform {

class Pasteboard {
 public:
  // On the main thread, after gtk_init. Fetches the current content at once.
  Pasteboard();
  ~Pasteboard();
  Pasteboard(const Pasteboard&) = delete;
  Pasteboard& operator=(const Pasteboard&) = delete;

  std::int64_t change_count() const { return change_count_; }
  bool is_secret() const { return secret_; }
  const std::optional<std::string>& text() const { return text_; }

  // Takes ownership of the CLIPBOARD with `text` as its plain-text content.
  // false when the display refuses.
  bool write_text(std::string_view text);

 private:
  struct Fetch;
  static void on_owner_change(GtkClipboard*, GdkEvent*, gpointer self);
  void start_fetch();
  void finish(std::uint64_t generation, bool secret, std::optional<std::string> text);

  GtkClipboard* clipboard_;
  gulong owner_change_handler_ = 0;
  std::uint64_t generation_ = 0;  // of the newest fetch started
  std::int64_t change_count_ = 0;
  bool secret_ = false;
  std::optional<std::string> text_;
  std::string written_;  // what this process offers while it owns the selection
  bool owns_ = false;    // GTK holds `this` as the selection's data until it is cleared
  std::shared_ptr<bool> alive_;  // shared with fetches in flight, false once this is gone
};

}  // namespace wendrix::platform
