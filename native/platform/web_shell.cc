#include "native/platform/web_shell.h"

#include <algorithm>
#include <cstring>

#include "native/config/asset_table.h"

namespace wendrix::platform {
namespace {

constexpr const char* kScheme = "wendrix";
// A navigation is allowed only to URIs starting with this exact prefix, scheme and host included.
constexpr const char* kOrigin = "wendrix://app/";

struct ChannelBinding {
  WebShell* shell;
  // Refers to one of the header's channel constants, so the view stays valid for as long as the
  // binding lives.
  std::string_view name;
};

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  try {
    // A request without a path is looked up as the empty path.
    auto asset = lookup_asset(path ? path : "");
    if (!asset) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const gsize length = asset->body.size();
    // The body moves into a heap string owned by the GBytes, whose free function deletes it once
    // the last reference is dropped.
    auto* body = new std::string(std::move(asset->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), length, [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  } catch (const std::exception& e) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, e.what());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
}

// Only the embedded interface is ever shown in a web view.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && std::strncmp(uri, kOrigin, std::strlen(kOrigin)) == 0) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Other decision types, such as responses, keep WebKit's default handling.
  return FALSE;
}

gboolean deny_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// A crashed web process takes the page with it; load it again.
void reload_after_crash(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  // A termination requested through the API is left alone. Every other reason reloads the page.
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(view);
}

}  // namespace

WebShell::WebShell(OnMessage on_message) : on_message_(std::move(on_message)) {
  // The default context is shared process-wide, which is why the scheme can be registered only
  // once.
  context_ = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context_, kScheme, serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  content_ = webkit_user_content_manager_new();
  for (std::string_view channel : {kHostChannel, kStoreChannel, kSettingsChannel}) {
    const std::string name(channel);
    // A null world name registers the handler in the default script world.
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, name.c_str(), nullptr);
    // One binding per channel carries the shell and channel name to the static handler. The
    // destroy notify deletes it when the handler is disconnected.
    auto* binding = new ChannelBinding{this, channel};
    g_signal_connect_data(content_, ("script-message-with-reply-received::" + name).c_str(),
                          G_CALLBACK(&WebShell::on_script_message), binding,
                          [](gpointer data, GClosure*) { delete static_cast<ChannelBinding*>(data); },
                          GConnectFlags(0));
  }
}

WebShell::~WebShell() {
  // Disconnecting every handler bound to on_script_message runs the bindings' destroy notifies
  // before the content manager is released.
  g_signal_handlers_disconnect_matched(content_, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                       reinterpret_cast<gpointer>(&WebShell::on_script_message), nullptr);
  g_object_unref(content_);
}

std::string WebShell::page_uri(std::string_view page) { return std::string(kOrigin) + std::string(page); }

WebKitWebView* WebShell::create_view(std::string_view page, bool transparent) {
  WebKitWebView* view = nullptr;
  // Only the first view is given the context, content manager and settings. Later views inherit
  // them from the anchor.
  if (anchor_) {
    // Shares the anchor's web process, content manager and settings.
    view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(anchor_));
  } else {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // Software painting: measured here, it uses about 100 MiB less for the two
    // views and draws a newly shown bar sooner; the pages need no 3D or video.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_,
                                        "settings", settings, nullptr));
    g_object_unref(settings);
    anchor_ = view;
  }
  views_.push_back(view);
  if (transparent) {
    // Zero alpha lets whatever is behind the view show through.
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(deny_permission), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(reload_after_crash), nullptr);
  webkit_web_view_load_uri(view, page_uri(page).c_str());
  return view;
}

void WebShell::forget_view(WebKitWebView* view) {
  views_.erase(std::remove(views_.begin(), views_.end(), view), views_.end());
  // When the anchor goes, the oldest remaining view takes its place. With none left, the next
  // create_view builds a fresh first view.
  if (anchor_ == view) anchor_ = views_.empty() ? nullptr : views_.front();
}

gboolean WebShell::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer data) {
  auto* binding = static_cast<ChannelBinding*>(data);
  nlohmann::json message;
  // When jsc_value_to_json gives null, the message stays null.
  if (gchar* json = jsc_value_to_json(value, 0)) {
    // Parsing with exceptions off yields a discarded value on invalid JSON, which then becomes
    // null.
    message = nlohmann::json::parse(json, nullptr, false);
    g_free(json);
    if (message.is_discarded()) message = nullptr;
  }
  binding->shell->on_message_(binding->name, std::move(message), PageReply(reply, jsc_value_get_context(value)));
  return TRUE;  // the reply is answered through PageReply, now or later
}

}  // namespace wendrix::platform
