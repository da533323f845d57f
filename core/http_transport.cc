#include "core/http_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

namespace wendrix {
namespace {

using Clock = std::chrono::steady_clock;

enum class Failure { kNone, kTimedOut, kStalled, kTooLong, kTooLarge };

struct Exchange {
  TransferLimits limits;
  Clock::time_point head_deadline;   // the caller's time-out
  Clock::time_point whole_deadline;  // the whole exchange
  bool head_arrived = false;
  int head_status = 0;              // status of the head being read
  Clock::time_point last_received;  // meaningful once the head has arrived
  curl_off_t received = 0;          // raw body bytes at the last progress call
  Failure failure = Failure::kNone;
  std::string body;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  // `data` is already decoded: the cap bounds what a small compressed answer
  // may expand to, and the transfer stops before the body passes it.
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  if (n > ex->limits.max_body_bytes - ex->body.size()) {
    ex->failure = Failure::kTooLarge;
    return 0;  // anything but n aborts the transfer
  }
  ex->body.append(data, n);
  ex->last_received = Clock::now();
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  // The blank line ends a head; an interim 1xx head ("100 Continue") is not
  // the response's head, so the time-out keeps running past it.
  auto* ex = static_cast<Exchange*>(user);
  const std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    const auto space = line.find(' ');
    ex->head_status = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
  } else if ((line == "\r\n" || line == "\n") && ex->head_status >= 200 && !ex->head_arrived) {
    ex->head_arrived = true;
    ex->last_received = Clock::now();
  }
  return size * count;
}

// libcurl calls this often while data flows and about once a second while
// nothing does, so every limit is noticed within about a second.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  const auto now = Clock::now();
  if (!ex->head_arrived) {
    if (now >= ex->head_deadline) ex->failure = Failure::kTimedOut;
  } else if (dlnow != ex->received) {
    // Raw bytes count as progress even when the decoder has nothing to hand on yet.
    ex->received = dlnow;
    ex->last_received = now;
  } else if (now - ex->last_received >= ex->limits.stall) {
    ex->failure = Failure::kStalled;
  }
  if (ex->failure == Failure::kNone && now >= ex->whole_deadline) ex->failure = Failure::kTooLong;
  return ex->failure == Failure::kNone ? 0 : 1;  // non-zero aborts the transfer
}

std::string size_text(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024, kMiB = 1024 * 1024;
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + " bytes";
}

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

HttpResponse perform_http_request(const HttpRequest& request) {
  global_init_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) throw TransportError("Cannot start an HTTP request");
  Exchange ex;
  ex.limits = request.limits;
  const auto whole = std::max(request.limits.whole_request, request.timeout);
  const auto start = Clock::now();
  ex.head_deadline = start + request.timeout;
  ex.whole_deadline = start + whole;

  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
  // No "Expect: 100-continue" on large bodies: it only adds a round trip.
  headers = curl_slist_append(headers, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, &curl_slist_free_all);

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method != "GET") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ex);
  // libcurl's own clock for the whole exchange, in case a phase passes
  // without a progress call.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(whole.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // any encoding curl can decode

  const CURLcode rc = curl_easy_perform(c);
  switch (ex.failure) {
    case Failure::kNone:
      break;
    case Failure::kTimedOut:
      throw TransportError("Request timed out after " + std::to_string(request.timeout.count()) + " ms");
    case Failure::kStalled:
      throw TransportError("Request stalled: nothing received for " + std::to_string(ex.limits.stall.count()) +
                           " ms");
    case Failure::kTooLong:
      throw TransportError("Request not finished within " + std::to_string(whole.count()) + " ms");
    case Failure::kTooLarge:
      throw TransportError("Response too large: more than " + size_text(ex.limits.max_body_bytes));
  }
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    throw TransportError("Request not finished within " + std::to_string(whole.count()) + " ms");
  }
  if (rc != CURLE_OK) throw TransportError(std::string("Network error: ") + curl_easy_strerror(rc));
  HttpResponse response;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(ex.body);
  return response;
}

std::string percent_encode(std::string_view text) {
  if (text.empty()) return {};  // a length of 0 would make curl read up to a NUL
  std::unique_ptr<char, decltype(&curl_free)> escaped(
      curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), &curl_free);
  if (!escaped) throw std::bad_alloc();
  return escaped.get();
}

}  // namespace wendrix
