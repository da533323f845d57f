// The transport's limits against a raw endpoint on 127.0.0.1: a body that
// stops or trickles after the head ends the request with the stall or the
// whole-request limit, and a decoded body larger than the cap (a compression
// bomb among them) ends it before memory grows with it.
#include "core/http_transport.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/tests/raw_http_endpoint.h"

namespace wendrix {
namespace {

using namespace std::chrono_literals;
using testing::RawHttpEndpoint;

constexpr std::size_t kMiB = 1024 * 1024;

// The message of the TransportError that `request` ends with, or a marker.
std::string failure_of(const HttpRequest& request) {
  try {
    const auto response = perform_http_request(request);
    return "no error (status " + std::to_string(response.status) + ")";
  } catch (const TransportError& e) {
    return e.what();
  }
}

std::string response_head(std::size_t content_length, const std::string& extra = "") {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + extra +
         "Content-Length: " + std::to_string(content_length) + "\r\n\r\n";
}

// `size` zero bytes, gzip-encoded (run-length matches: fast to make, about
// a thousandth of the size).
std::string gzip_of_zeros(std::size_t size) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 9, Z_RLE), Z_OK);
  const std::string zeros(kMiB, '\0');
  std::string out;
  char buf[64 * 1024];
  std::size_t left = size;
  int flush = Z_NO_FLUSH;
  do {
    const std::size_t piece = std::min(left, zeros.size());
    left -= piece;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(piece);
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);
  return out;
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(HttpTransport, BodyThatStopsOrTricklesAfterTheHeadFailsWithItsLimit) {
  using Connection = RawHttpEndpoint::Connection;
  const struct {
    const char* name;
    std::function<void(Connection&)> after_head;
    const char* error;
  } cases[] = {
      {"head, then nothing", [](Connection& c) { c.send(response_head(100)); },
       "Request stalled: nothing received for 500 ms"},
      {"part of the body, then nothing", [](Connection& c) { c.send(response_head(100) + R"({"records":[)"); },
       "Request stalled: nothing received for 500 ms"},
      {"chunked body, then nothing",
       [](Connection& c) {
         c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"a\":\r\n");
       },
       "Request stalled: nothing received for 500 ms"},
      {"a byte every 100 ms for ever",
       [](Connection& c) {
         c.send(response_head(1000000));
         for (int i = 0; i < 200 && c.send(" "); ++i) std::this_thread::sleep_for(100ms);
       },
       "Request not finished within 3000 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> client_gave_up{false};
    RawHttpEndpoint endpoint([&](Connection& connection) {
      c.after_head(connection);
      // Bounded: a client that never gives up is closed on after 20 s.
      client_gave_up = connection.wait_for_close(20s);
    });
    HttpRequest request;
    request.url = endpoint.url() + "/api/sync/";
    request.timeout = 1000ms;
    request.limits.stall = 500ms;
    request.limits.whole_request = 3000ms;
    EXPECT_EQ(failure_of(request), c.error);
    for (int i = 0; i < 500 && !client_gave_up; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(client_gave_up) << "the endpoint, not the client, ended the exchange";
  }
}

TEST(HttpTransport, DecodedBodyIsCappedAndAnExpandingOneStopsAtTheCap) {
  constexpr std::size_t kCap = kMiB;
  const struct {
    const char* name;
    std::string encoding;  // "" for none
    std::size_t decoded;
    bool fits;
  } cases[] = {
      {"plain, exactly the cap", "", kCap, true},
      {"plain, one byte over", "", kCap + 1, false},
      {"gzip, exactly the cap decoded", "gzip", kCap, true},
      {"gzip, one byte over decoded", "gzip", kCap + 1, false},
      {"gzip bomb: about 0.5 MB that expands to 512 MiB", "gzip", 512 * kMiB, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wire = c.encoding.empty() ? std::string(c.decoded, '\0') : gzip_of_zeros(c.decoded);
    const std::string extra = c.encoding.empty() ? "" : "Content-Encoding: " + c.encoding + "\r\n";
    RawHttpEndpoint endpoint([&](RawHttpEndpoint::Connection& connection) {
      connection.send(response_head(wire.size(), extra) + wire);
      connection.wait_for_close(20s);
    });
    HttpRequest request;
    request.url = endpoint.url() + "/api/sync/";
    request.limits.max_body_bytes = kCap;
    const long rss_before = peak_rss_kib();
    if (c.fits) {
      const auto response = perform_http_request(request);
      EXPECT_EQ(response.status, 200);
      EXPECT_EQ(response.body.size(), c.decoded);
    } else {
      EXPECT_EQ(failure_of(request), "Response too large: more than 1 MiB");
      // What was decoded past the cap was never held: the peak stays far below the decoded size.
      EXPECT_LT(peak_rss_kib() - rss_before, 64 * 1024);
    }
  }
}

TEST(PercentEncode, KeepsOnlyUnreservedAsciiAndEncodesEveryOtherByte) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b/c?d=e&f+g#h", "a%20b%2Fc%3Fd%3De%26f%2Bg%23h"},
      {"2026-12-16T10:00:00.000Z", "2026-12-16T10%3A00%3A00.000Z"},
      {"\xc3\xa9", "%C3%A9"},
      {std::string("a\0b", 3), "a%00b"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace wendrix
