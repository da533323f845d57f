// The web side of the desktop shell: the embedded user interface served to
// every web view under the "wendrix" scheme (wendrix://app/index.html), the
// three message channels a page posts to, and the creation of web views.
//
// All web views share one web process (each is created related to one that
// exists) and so one WebKitUserContentManager: the channels are registered
// once, and a message does not say which view sent it. A page names its own
// surface in the messages that need it.
//
// Pages may load nothing from outside the scheme, open no windows and are
// granted no permission (geolocation, notifications, media, …).
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "native/platform/page_reply.h"

namespace wendrix::platform {

// Channel names, as pages see them under window.webkit.messageHandlers.
inline constexpr std::string_view kHostChannel = "wendrixHost";
inline constexpr std::string_view kStoreChannel = "wendrixStore";
inline constexpr std::string_view kSettingsChannel = "wendrixSettings";

class WebShell {
 public:
  // A message from a page on `channel`: its JSON value (null when it was not
  // JSON-representable) and the reply owed.
  using OnMessage = std::function<void(std::string_view channel, nlohmann::json message, PageReply reply)>;

  // On the main thread, after gtk_init. One per process: the scheme is
  // registered on WebKit's default context, which takes it once.
  explicit WebShell(OnMessage on_message);
  ~WebShell();
  WebShell(const WebShell&) = delete;
  WebShell& operator=(const WebShell&) = delete;

  // A new web view loading `page` ("index.html?surface=notch"), in the shared
  // web process; `transparent` clears its background.
  WebKitWebView* create_view(std::string_view page, bool transparent);
  // Forget a view that is being destroyed (it no longer anchors new views).
  void forget_view(WebKitWebView* view);

  // The URI a page address is served under.
  static std::string page_uri(std::string_view page);

 private:
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer channel);

  OnMessage on_message_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* anchor_ = nullptr;  // the view new views are related to
  std::vector<WebKitWebView*> views_;
};

}  // namespace wendrix::platform
