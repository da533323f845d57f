// The answer owed to one page message (a WebKit script message with reply):
// a JSON result that resolves the page's promise, or a failure text that
// rejects it. Answered once, on the main thread, possibly after the handler
// returned; an unanswered reply is rejected when dropped, so no page promise
// is left waiting forever.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace wendrix::platform {

class PageReply {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context);
  ~PageReply();
  PageReply(PageReply&& other) noexcept;
  PageReply& operator=(PageReply&&) = delete;
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  void resolve(const nlohmann::ordered_json& value);
  // `json`: one JSON value as text, passed through unparsed.
  void resolve_json_text(const std::string& json);
  void reject(std::string_view text);

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

}  // namespace wendrix::platform
