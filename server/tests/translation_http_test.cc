// Black-box tests of POST /api/translate/ against the real wendrix-server binary on
// 127.0.0.1: the offline dictionary (the default), a missing dictionary, and a
// LibreTranslate-compatible service (a fake on loopback).
#include <gtest/gtest.h>

#include <future>

#include "http_client.h"
#include "server_process.h"
#include "test_support.h"
#include "translation_fake_service.h"

namespace wendrix::server::testing {
namespace {

using nlohmann::json;

// Each test gets its own temporary directory, which holds the server's SQLite database and is
// removed with the fixture.
class TranslationHttpTest : public ::testing::Test {
 protected:
  std::unique_ptr<ServerProcess> start(std::vector<std::string> extra = {},
                                       std::vector<std::pair<std::string, std::string>> env = {}) {
    // The database in the fixture's directory and --dev are always passed; extra flags follow
    // them.
    std::vector<std::string> args = {"--db", dir_.file("server.db"), "--dev"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto server = std::make_unique<ServerProcess>(args, env);
    // A port of 0 means the process did not come up. The check records a non-fatal failure and
    // still returns the process, so the caller's stop and stderr checks show what happened.
    EXPECT_NE(server->port(), 0) << "server did not start: " << server->stderr_text();
    return server;
  }

  static json body(const std::string& text, const std::string& source = "en", const std::string& target = "ru") {
    return {{"text", text}, {"source", source}, {"target", target}};
  }

  TempDir dir_;
};

TEST_F(TranslationHttpTest, TheDictionaryTranslatesWordsBothWaysAndRefusesSentences) {
  auto server = start();
  HttpClient http(server->port());
  // A missing token becomes an empty string, so a failed sign-in shows up in the later status
  // checks rather than as an exception.
  const std::string token = sign_in(http, "words@example.com").value("token", "");

  Answer a = http.post("/api/translate/", body("dog"), token);
  EXPECT_EQ(a.status, 200) << a.detail();
  EXPECT_EQ(a.body, json({{"text", "собака"}}));
  // Trimming and case folding apply in the Russian-to-English direction too.
  a = http.post("/api/translate/", body("  Собака \n", "ru", "en"), token);
  EXPECT_EQ(a.status, 200) << a.detail();
  EXPECT_EQ(a.body, json({{"text", "dog"}}));
  a = http.post("/api/translate/", body("The dog sleeps in the house."), token);
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.detail(),
            "The offline dictionary has no translation for this text: it knows single words and short phrases only");

  // A clean exit and an empty stderr show the dictionary loaded without complaint.
  EXPECT_EQ(server->stop(), 0);
  EXPECT_EQ(server->stderr_text(), "");
}

TEST_F(TranslationHttpTest, RefusesSignedOutCallsAndOverLongTexts) {
  auto server = start();
  HttpClient http(server->port());
  Answer a = http.post("/api/translate/", body("dog"));
  EXPECT_EQ(a.status, 401);
  EXPECT_EQ(a.detail(), "Authentication credentials were not provided.");

  const std::string token = sign_in(http, "long@example.com").value("token", "");
  // 5000 characters pass (then fail as a sentence the dictionary does not know); 5001 do not.
  a = http.post("/api/translate/", body(std::string(5000, 'a')), token);
  EXPECT_EQ(a.status, 503);
  // 4999 letters and two spaces make 5001 units; the limit is counted before trimming, so this is
  // refused although the trimmed text is shorter.
  a = http.post("/api/translate/", body(std::string(4999, 'a') + "  "), token);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.detail(), "Maximum 5000 characters");
  // The longest text escaped at its widest still fits the route's body limit; far more does not.
  std::string escaped = R"({"source":"ru","target":"en","text":")";
  // Each escape is six bytes for one BMP character, so 5000 of them make about 30 000 bytes, under
  // 64 KiB, yet decode to exactly 5000 units.
  for (int i = 0; i < 5000; ++i) escaped += "\\u0434";
  escaped += "\"}";
  a = http.call("POST", "/api/translate/", escaped, token);
  // 503 rather than 400 or 413 shows that the body was accepted and counted by characters, not
  // bytes.
  EXPECT_EQ(a.status, 503) << a.detail();
  // 70 × 1024 = 71 680 bytes of text exceed 65 536, so the body is refused before any character
  // count.
  a = http.call("POST", "/api/translate/", body(std::string(70 * 1024, 'a')).dump(), token);
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(a.detail(), "Request body too large (limit 64 KiB)");
}

TEST_F(TranslationHttpTest, AMissingDictionaryIsSaidAtStartAndAnswers503) {
  TempDir nowhere;
  // An empty directory has no index file, so loading the dictionary fails at start.
  auto server = start({"--dictionary-dir", nowhere.path().string()});
  HttpClient http(server->port());
  const std::string token = sign_in(http, "nodict@example.com").value("token", "");
  const Answer a = http.post("/api/translate/", body("dog"), token);
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.detail(), "Translation is not available on this server: its offline dictionary could not be read");
  // The server still starts and exits 0: a missing dictionary only turns translation off, and says
  // so once on stderr with the path it tried.
  EXPECT_EQ(server->stop(), 0);
  EXPECT_EQ(server->stderr_text(), "wendrix-server: translation is off: cannot read " +
                                       nowhere.file("freedict-eng-rus.index") +
                                       ": No such file or directory (install Debian's dict-freedict-eng-rus, or "
                                       "give --translation-url)\n");
}

TEST_F(TranslationHttpTest, AConfiguredServiceTranslatesWithItsKeyAndItsStallsBlockNothingElse) {
  FakeTranslationService fake;
  // The short --translation-timeout bounds how long the stalled call below waits; the key comes
  // from the environment, not the command line.
  auto server = start({"--translation-url", fake.url(), "--translation-timeout", "1"},
                      {{"WENDRIX_TRANSLATION_KEY", "service-key"}});
  HttpClient http(server->port());
  const std::string token = sign_in(http, "service@example.com").value("token", "");

  Answer a = http.post("/api/translate/", body(" Good morning, Ann. "), token);
  EXPECT_EQ(a.status, 200) << a.detail();
  EXPECT_EQ(a.body, json({{"text", "[ru] Good morning, Ann."}}));
  // Exactly one request reached the fake, and it carries the environment's key as api_key.
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].value("api_key", ""), "service-key");

  fake.set_mode(FakeTranslationService::Mode::kError);
  a = http.post("/api/translate/", body("dog"), token);
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.detail(), "The translation service failed (HTTP 500)");

  fake.set_mode(FakeTranslationService::Mode::kStall);
  // The stalled call runs on its own thread and client, so the main thread can make other calls
  // while it waits.
  auto stalled = std::async(std::launch::async, [&] {
    HttpClient other(server->port());
    return other.post("/api/translate/", body("cat"), token);
  });
  // Three requests are the two earlier ones plus the stalled one; waiting for it makes sure the
  // auth call below really overlaps the stall.
  ASSERT_TRUE(fake.wait_received(3)) << "the stalled translation never reached the service (" << fake.received()
                                     << " requests arrived)";
  // While a translation waits, the account's other calls are answered.
  EXPECT_EQ(http.get("/api/auth/me/", token).status, 200);
  a = stalled.get();
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.detail(), "The translation service did not answer in time");
  // Releasing ends the fake's stalled handler, which the server has already stopped waiting for.
  fake.release();
  EXPECT_EQ(server->stop(), 0);
}

TEST_F(TranslationHttpTest, AServiceAddressThatCannotBeUsedStopsTheStart) {
  // No port and exit code 1 show that the unusable scheme is rejected before the server listens.
  ServerProcess server({"--db", dir_.file("server.db"), "--translation-url", "ftp://example.com"});
  EXPECT_EQ(server.port(), 0);
  EXPECT_EQ(server.stop(), 1);
  EXPECT_EQ(server.stderr_text(),
            "wendrix-server: cannot start: --translation-url must begin with http:// or https://, got "
            "\"ftp://example.com\"\n");
}

}  // namespace
}  // namespace wendrix::server::testing
