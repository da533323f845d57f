/*
 * Sends one translation per call to a remote HTTP service and turns every failure into a 503. The
 * constructor checks the base URL, derives the /translate endpoint and runs libcurl's global
 * set-up once. translate takes a slot from the shared call counter, posts a JSON body and collects
 * the answer through a size-capped write callback. It then checks the curl result, the HTTP status
 * and the answer's translatedText field, in that order.
 */
#include "server/translation_service.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "server/api_error.h"

namespace wendrix::server {
namespace {

// A translation of 5000 characters is far below this; more is not a translation.
constexpr std::size_t kMaxAnswerBytes = 1024 * 1024;
constexpr std::chrono::milliseconds kConnectTimeout{10'000};

struct Answer {
  std::string body;
  bool too_large = false;
};

// This is libcurl's write callback, and returning fewer bytes than offered aborts the transfer
// with an error. E.g. with 1 048 000 bytes held, a 1 000-byte chunk would pass the 1 048 576 limit
// and is refused.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* target) {
  auto& answer = *static_cast<Answer*>(target);
  const std::size_t bytes = size * count;
  if (answer.body.size() + bytes > kMaxAnswerBytes) {
    answer.too_large = true;
    return 0;  // ends the transfer
  }
  answer.body.append(data, bytes);
  return bytes;
}

// Releases the slot taken in translate() on every path out.
struct CallSlot {
  // Refers to the backend's own counter, so a slot must not outlive its backend.
  std::atomic<int>& calls;
  ~CallSlot() { --calls; }
};

[[noreturn]] void unavailable(const std::string& why) { throw ApiError(503, why); }

}  // namespace

TranslationService::TranslationService(std::string url, std::optional<std::string> api_key,
                                       std::chrono::milliseconds timeout)
    : api_key_(std::move(api_key)), timeout_(timeout) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    throw std::runtime_error("--translation-url must begin with http:// or https://, got \"" + url + "\"");
  }
  while (url.ends_with('/')) url.pop_back();
  endpoint_ = url + "/translate";
  // Once, before any worker runs: libcurl's global set-up is not thread-safe.
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string TranslationService::translate(const std::string& text, std::string_view source,
                                          std::string_view target) {
  // Increment first, then test. With kMaxCalls 4, the fifth concurrent caller sees 5, undoes its
  // increment and is refused without waiting.
  if (++calls_ > kMaxCalls) {
    --calls_;
    unavailable("The translation service is busy, try again shortly");
  }
  // Built only after the slot is taken, so the refused path above does not decrement twice.
  const CallSlot slot{calls_};

  nlohmann::json request{{"q", text}, {"source", source}, {"target", target}, {"format", "text"}};
  if (api_key_) request["api_key"] = *api_key_;
  const std::string body = request.dump();

  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) unavailable("The translation service cannot be reached");
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Accept: application/json");
  const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, curl_slist_free_all);
  Answer answer;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, endpoint_.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for time-outs
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  // The connect phase may take at most 10 seconds, or the whole time-out if that is shorter.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(timeout_, kConnectTimeout).count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
  const CURLcode result = curl_easy_perform(c);
  // An aborted oversized answer also makes curl_easy_perform fail, so too_large is tested before
  // the generic failure to give the specific message.
  if (result == CURLE_OPERATION_TIMEDOUT) unavailable("The translation service did not answer in time");
  if (answer.too_large) unavailable("The translation service's answer is too large");
  if (result != CURLE_OK) unavailable("The translation service cannot be reached");

  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Any status outside 200..299 is a failure, and the service's body is not repeated.
  if (status < 200 || status > 299) {
    unavailable("The translation service failed (HTTP " + std::to_string(status) + ")");
  }
  // Parsing without exceptions turns a malformed body into a discarded value, which fails
  // is_object and gets the same 503 as a missing field.
  const nlohmann::json parsed = nlohmann::json::parse(answer.body, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object() || !parsed.contains("translatedText") || !parsed["translatedText"].is_string()) {
    unavailable("The translation service gave no translation");
  }
  return parsed["translatedText"].get<std::string>();
}

}  // namespace wendrix::server
