/*
 * Each owner change allocates a Fetch tagged with the next generation. It chains GTK's
 * asynchronous requests through that Fetch: targets, then the hint, then the text. The Fetch
 * deletes itself on completion and hands its outcome to finish only while the shared alive flag is
 * true. finish keeps the outcome only if no newer fetch has started. write_text offers `written_`
 * through a GTK get callback and tracks ownership in `owns_`, which GTK's clear callback resets.
 */
#include "native/platform/pasteboard.h"

#include <cstring>

namespace wendrix::platform {
namespace {

constexpr const char* kPasswordManagerHint = "x-kde-passwordManagerHint";

}  // namespace

struct Pasteboard::Fetch {
  Pasteboard* owner;
  std::shared_ptr<bool> alive;  // the owner's flag: false once it is gone
  std::uint64_t generation;

  // Ends this fetch with its outcome and frees it.
  void complete(bool secret, std::optional<std::string> text) {
    // GTK can answer a request after the Pasteboard is gone; the shared flag outlives the owner,
    // so the Fetch can still check it and free itself.
    if (*alive) owner->finish(generation, secret, std::move(text));
    delete this;
  }

  static void on_text(GtkClipboard*, const gchar* text, gpointer data) {
    // Null text from GTK is stored as no text and still counts as a change.
    static_cast<Fetch*>(data)->complete(false, text ? std::optional<std::string>(text) : std::nullopt);
  }

  static void on_hint(GtkClipboard* clipboard, GtkSelectionData* selection, gpointer data) {
    const gint length = gtk_selection_data_get_length(selection);
    const guchar* bytes = gtk_selection_data_get_data(selection);
    // Only the exact bytes "secret" mark the content secret; any other value, or a failed read,
    // falls back to fetching the text.
    if (length >= 0 && bytes && std::string_view(reinterpret_cast<const char*>(bytes), length) == "secret") {
      static_cast<Fetch*>(data)->complete(true, std::nullopt);  // the text is never read
      return;
    }
    gtk_clipboard_request_text(clipboard, &Fetch::on_text, data);
  }

  static void on_targets(GtkClipboard* clipboard, GdkAtom* targets, gint count, gpointer data) {
    bool hinted = false;
    for (gint i = 0; i < count; ++i) {
      gchar* name = gdk_atom_name(targets[i]);
      // Every name is still fetched and freed after a match, since each gdk_atom_name result must
      // be released.
      hinted = hinted || std::strcmp(name, kPasswordManagerHint) == 0;
      g_free(name);
    }
    if (hinted) {
      gtk_clipboard_request_contents(clipboard, gdk_atom_intern_static_string(kPasswordManagerHint), &Fetch::on_hint,
                                     data);
    } else {
      gtk_clipboard_request_text(clipboard, &Fetch::on_text, data);
    }
  }
};

Pasteboard::Pasteboard()
    : clipboard_(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)), alive_(std::make_shared<bool>(true)) {
  owner_change_handler_ = g_signal_connect(clipboard_, "owner-change", G_CALLBACK(&Pasteboard::on_owner_change), this);
  // This first fetch makes the content known before any owner change is seen.
  start_fetch();
}

Pasteboard::~Pasteboard() {
  g_signal_handler_disconnect(clipboard_, owner_change_handler_);
  *alive_ = false;
  // GTK would otherwise answer the next paste from a freed object.
  if (owns_) gtk_clipboard_clear(clipboard_);
}

void Pasteboard::on_owner_change(GtkClipboard*, GdkEvent*, gpointer self) { static_cast<Pasteboard*>(self)->start_fetch(); }

void Pasteboard::start_fetch() {
  // The generation rises before the request starts, so any older fetch still in flight now fails
  // the check in finish.
  gtk_clipboard_request_targets(clipboard_, &Fetch::on_targets, new Fetch{this, alive_, ++generation_});
}

void Pasteboard::finish(std::uint64_t generation, bool secret, std::optional<std::string> text) {
  // A fetch tagged 3 that completes after fetch 4 started is ignored, and the count rises only
  // when fetch 4 completes.
  if (generation != generation_) return;  // a newer change is being fetched
  secret_ = secret;
  text_ = std::move(text);
  ++change_count_;
}

bool Pasteboard::write_text(std::string_view text) {
  static const GtkTargetEntry kTargets[] = {
      {const_cast<gchar*>("UTF8_STRING"), 0, 0},
      {const_cast<gchar*>("text/plain;charset=utf-8"), 0, 0},
      {const_cast<gchar*>("STRING"), 0, 0},
      {const_cast<gchar*>("TEXT"), 0, 0},
      {const_cast<gchar*>("text/plain"), 0, 0},
  };
  // Taking the selection again first clears the earlier offer (owns_ false).
  const bool taken = gtk_clipboard_set_with_data(
      clipboard_, kTargets, G_N_ELEMENTS(kTargets),
      [](GtkClipboard*, GtkSelectionData* selection, guint, gpointer self) {
        // The text is read at paste time, so each paste gets the latest `written_` while this
        // process still owns the selection.
        const std::string& offered = static_cast<Pasteboard*>(self)->written_;
        gtk_selection_data_set_text(selection, offered.data(), static_cast<gint>(offered.size()));
      },
      [](GtkClipboard*, gpointer self) { static_cast<Pasteboard*>(self)->owns_ = false; }, this);
  // `written_` and `owns_` are set only after the call returns, because the earlier offer's clear
  // callback runs inside it; on refusal the previous `written_` stays.
  if (taken) {
    written_ = std::string(text);
    owns_ = true;
  }
  return taken;
}

}  // namespace wendrix::platform
