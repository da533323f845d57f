/*
 * Keeps its own references to the WebKit reply and its JavaScript context. resolve turns JSON text
 * into a value in that context, and reject returns an error message. Either one releases the reply
 * and nulls it, so any later answer, and the destructor's rejection, do nothing.
 */
#include "native/platform/page_reply.h"

#include <string>

namespace wendrix::platform {

PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

// The moved-from object is left with null pointers, so its destructor neither rejects nor unrefs.
PageReply::PageReply(PageReply&& other) noexcept : reply_(other.reply_), context_(other.context_) {
  other.reply_ = nullptr;
  other.context_ = nullptr;
}

PageReply::~PageReply() {
  if (reply_) reject("The desktop host dropped the call without answering");
  if (context_) g_object_unref(context_);
}

void PageReply::resolve(const nlohmann::ordered_json& value) {
  // Invalid UTF-8 in stored text is replaced, not allowed to abort the answer.
  resolve_json_text(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void PageReply::resolve_json_text(const std::string& json) {
  if (!reply_) return;
  // The text is parsed in the page's own context, so the returned value belongs to that page's
  // JavaScript world.
  JSCValue* result = jsc_value_new_from_json(context_, json.c_str());
  webkit_script_message_reply_return_value(reply_, result);
  g_object_unref(result);
  webkit_script_message_reply_unref(reply_);
  reply_ = nullptr;
}

void PageReply::reject(std::string_view text) {
  if (!reply_) return;
  webkit_script_message_reply_return_error_message(reply_, std::string(text).c_str());
  webkit_script_message_reply_unref(reply_);
  reply_ = nullptr;
}

}  // namespace wendrix::platform
