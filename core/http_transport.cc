#include "core/http_transport.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace wendrix {
namespace {

struct Exchange {
  std::chrono::steady_clock::time_point deadline;
  bool head_arrived = false;
  int head_status = 0;  // status of the head being read
  bool timed_out = false;
  std::string body;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<Exchange*>(user)->body.append(data, size * count);
  return size * count;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  // The blank line ends a head; an interim 1xx head ("100 Continue") is not
  // the response's head, so the time-out keeps running past it.
  auto* ex = static_cast<Exchange*>(user);
  const std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    const auto space = line.find(' ');
    ex->head_status = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
  } else if ((line == "\r\n" || line == "\n") && ex->head_status >= 200) {
    ex->head_arrived = true;
  }
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  if (!ex->head_arrived && std::chrono::steady_clock::now() >= ex->deadline) {
    ex->timed_out = true;
    return 1;  // aborts the transfer
  }
  return 0;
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
  ex.deadline = std::chrono::steady_clock::now() + request.timeout;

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
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // any encoding curl can decode

  const CURLcode rc = curl_easy_perform(c);
  if (ex.timed_out) {
    throw TransportError("Request timed out after " + std::to_string(request.timeout.count()) + " ms");
  }
  if (rc != CURLE_OK) throw TransportError(std::string("Network error: ") + curl_easy_strerror(rc));
  HttpResponse response;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(ex.body);
  return response;
}

}  // namespace wendrix
