// Black-box tests of sign-in, sessions, key handling and error answers against the real
// wendrix-server binary on 127.0.0.1, on a SQLite file and on a PostgreSQL database.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

#include "http_client.h"
#include "server/base64url.h"
#include "server_process.h"
#include "test_database.h"
#include "test_support.h"

namespace wendrix::server::testing {
namespace {

using nlohmann::json;

// Each test runs once per backend, with a fresh temporary directory and database from SetUp.
class ServerAuthHttpTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    try {
      // A fatal failure in SetUp makes gtest skip the test body, so no test runs without a
      // database.
      db_ = std::make_unique<TestDatabase>(current_backend(), dir_);
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
  }

  // Starts a server on this test's database; development mode unless told. The key file is
  // the database's unless `extra` names one.
  std::unique_ptr<ServerProcess> start(std::vector<std::string> extra = {"--dev"},
                                       std::vector<std::pair<std::string, std::string>> env = {}) {
    std::vector<std::string> args = {"--db", db().location()};
    // The bare --db pair is kept only when extra names its own key file; otherwise
    // db().server_args() replaces it.
    if (std::find(extra.begin(), extra.end(), "--key-file") == extra.end()) args = db().server_args();
    args.insert(args.end(), extra.begin(), extra.end());
    auto server = std::make_unique<ServerProcess>(args, env);
    // EXPECT rather than ASSERT because the helper returns a value; a port of 0 means the server
    // did not start, and its stderr is printed.
    EXPECT_NE(server->port(), 0) << "server did not start: " << server->stderr_text();
    return server;
  }

  const TestDatabase& db() const { return *db_; }

  TempDir dir_;
  std::unique_ptr<TestDatabase> db_;
};

TEST_P(ServerAuthHttpTest, SignsInWithTheDebugCodeAndAnswersMe) {
  auto server = start();
  HttpClient http(server->port());

  // The padded, mixed-case address is later verified in trimmed lower case, so this checks that
  // the server normalizes it.
  const Answer requested = http.post("/api/auth/request-code/", {{"email", "  Alice@Example.com "}});
  ASSERT_EQ(requested.status, 200);
  const std::string code = requested.body.value("debug_code", "");
  // debug_code is only present in development mode, as the quiet test below shows.
  EXPECT_TRUE(std::regex_match(code, std::regex("[0-9]{6}"))) << code;

  const Answer verified = http.post("/api/auth/verify-code/", {{"email", "alice@example.com"}, {"code", code}});
  ASSERT_EQ(verified.status, 200) << verified.detail();
  const json& session = verified.body;
  EXPECT_EQ(verified.content_type.rfind("application/json", 0), 0u);
  EXPECT_EQ(base64url_decode(session["token"].get<std::string>())->size(), 32u);
  // 43 characters is unpadded base64url for 32 bytes (32 × 4 / 3 rounded up).
  EXPECT_EQ(session["vault_key"].get<std::string>().size(), 43u);
  EXPECT_EQ(base64url_decode(session["vault_key"].get<std::string>())->size(), 32u);
  // A version-4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(session["user"]["id"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(session["user"]["email"], "alice@example.com");

  const Answer me = http.get("/api/auth/me/", session["token"].get<std::string>());
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.body["vault_key"], session["vault_key"]);
  EXPECT_EQ(me.body["user"], session["user"]);

  EXPECT_EQ(server->stop(), 0);
  // Read after stop, once the process has ended, so its whole output is present.
  EXPECT_NE(server->stdout_text().find("code for alice@example.com: " + code + "\n"), std::string::npos);
}

TEST_P(ServerAuthHttpTest, FiveWrongCodesLockTheCodeUntilANewOneIsRequested) {
  auto server = start();
  HttpClient http(server->port());
  const std::string email = "lock@example.com";
  const std::string code = http.post("/api/auth/request-code/", {{"email", email}}).body["debug_code"];
  // The wrong guess must differ from the real code, so 999999 replaces 000000 when that is the
  // code.
  const std::string wrong = code == "000000" ? "999999" : "000000";

  for (int i = 1; i <= 4; ++i) {
    const Answer a = http.post("/api/auth/verify-code/", {{"email", email}, {"code", wrong}});
    EXPECT_EQ(a.status, 400) << i;
    EXPECT_EQ(a.detail(), "Invalid code");
  }
  const Answer fifth = http.post("/api/auth/verify-code/", {{"email", email}, {"code", wrong}});
  EXPECT_EQ(fifth.status, 429);
  EXPECT_EQ(fifth.detail(), "Too many wrong codes, request a new one");
  // Once the code is locked, even the right code gets 429.
  EXPECT_EQ(http.post("/api/auth/verify-code/", {{"email", email}, {"code", code}}).status, 429);

  const std::string next = http.post("/api/auth/request-code/", {{"email", email}}).body["debug_code"];
  // A newly requested code clears the lock.
  EXPECT_EQ(http.post("/api/auth/verify-code/", {{"email", email}, {"code", next}}).status, 200);
}

TEST_P(ServerAuthHttpTest, AnExpiredCodeIsRefused) {
  // A lifetime of 0 seconds makes the code expire before it can be verified.
  auto server = start({"--dev", "--code-ttl-seconds", "0"});
  HttpClient http(server->port());
  const std::string code = http.post("/api/auth/request-code/", {{"email", "late@example.com"}}).body["debug_code"];
  const Answer a = http.post("/api/auth/verify-code/", {{"email", "late@example.com"}, {"code", code}});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.detail(), "Code expired, request a new one");
}

TEST_P(ServerAuthHttpTest, WithoutDevModeTheCodeIsNeverReturnedNorPrinted) {
  // An empty option list leaves out --dev.
  auto server = start({});
  HttpClient http(server->port());
  const Answer a = http.post("/api/auth/request-code/", {{"email", "quiet@example.com"}});
  EXPECT_EQ(a.status, 200);
  EXPECT_FALSE(a.body.contains("debug_code")) << a.body.dump();
  EXPECT_EQ(server->stop(), 0);
  const std::string out = server->stdout_text();
  // An exact match: the listening line must be the only output, so no code is printed.
  EXPECT_EQ(out, "wendrix-server listening on http://127.0.0.1:" + std::to_string(server->port()) + "\n");
  EXPECT_EQ(server->stderr_text(), "");
}

TEST_P(ServerAuthHttpTest, SignInRequestsAreValidated) {
  auto server = start();
  HttpClient http(server->port());
  struct Case {
    const char* path;
    std::string body;
    int status;
    const char* detail;
  };
  const Case cases[] = {
      {"/api/auth/request-code/", "{\"email\": ", 400, "Malformed JSON body"},
      {"/api/auth/request-code/", "[]", 400, "Request body must be a JSON object"},
      {"/api/auth/request-code/", "{}", 400, "email is missing"},
      {"/api/auth/request-code/", R"({"email": 5})", 400, "email must be a string"},
      {"/api/auth/request-code/", R"({"email": "not-an-address"})", 400, "Enter a valid e-mail address"},
      {"/api/auth/request-code/", R"({"email": ")" + std::string(250, 'a') + R"(@b.co"})", 400,
       "Enter a valid e-mail address"},
      {"/api/auth/verify-code/", R"({"email": "a@b.co"})", 400, "code is missing"},
      {"/api/auth/verify-code/", R"({"email": "a@b.co", "code": "123456"})", 400, "Invalid code"},
  };
  for (const Case& c : cases) {
    // call sends the body string unchanged, so malformed JSON reaches the server.
    const Answer a = http.call("POST", c.path, c.body);
    EXPECT_EQ(a.status, c.status) << c.path << " " << c.body;
    EXPECT_EQ(a.detail(), c.detail) << c.path << " " << c.body;
  }
}

TEST_P(ServerAuthHttpTest, CodeRequestsAreRateLimitedPerAddress) {
  auto server = start();
  HttpClient http(server->port());
  // Five requests for one e-mail address pass; the sixth is refused.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(http.post("/api/auth/request-code/", {{"email", "r@example.com"}}).status, 200);
  const Answer limited = http.post("/api/auth/request-code/", {{"email", "r@example.com"}});
  EXPECT_EQ(limited.status, 429);
  EXPECT_NE(limited.detail().find("Too many code requests"), std::string::npos);
  // A different e-mail address from the same client is still served, so the count is per e-mail
  // address.
  EXPECT_EQ(http.post("/api/auth/request-code/", {{"email", "s@example.com"}}).status, 200);
}

TEST_P(ServerAuthHttpTest, EveryAccountCallNeedsAValidToken) {
  auto server = start();
  HttpClient http(server->port());
  // 32 bytes encoded like a real token, but never issued, so it tests lookup rather than format.
  const std::string unknown_token = base64url_encode(std::string(32, 'z'));
  const std::pair<const char*, const char*> calls[] = {
      {"GET", "/api/auth/me/"},          {"GET", "/api/sync/"},        {"POST", "/api/sync/"},
      {"GET", "/api/google/status/"},    {"PATCH", "/api/google/calendars/c1/"},
      {"DELETE", "/api/google/events/e1/"}, {"POST", "/api/translate/"},
      {"POST", "/api/auth/logout/"},     {"POST", "/api/auth/logout-all/"},
  };
  for (const auto& [method, path] : calls) {
    const Answer none = http.call(method, path, "{}");
    EXPECT_EQ(none.status, 401) << method << " " << path;
    EXPECT_EQ(none.detail(), "Authentication credentials were not provided.") << method << " " << path;
    const Answer bad = http.call(method, path, "{}", unknown_token);
    EXPECT_EQ(bad.status, 401) << method << " " << path;
    EXPECT_EQ(bad.detail(), "Invalid token.") << method << " " << path;
    // A credential that is not a base64url token; only its detail is checked.
    const Answer garbage = http.call(method, path, "{}", std::nullopt, "Token not-a-token");
    EXPECT_EQ(garbage.detail(), "Invalid token.") << method << " " << path;
  }
}

TEST_P(ServerAuthHttpTest, UnknownPathsMethodsAndMissingServicesAnswerJsonDetails) {
  auto server = start();
  HttpClient http(server->port());
  // Signed in, so the 404 and 405 answers come from routing rather than from the token check.
  const std::string token = sign_in(http, "paths@example.com").value("token", "");
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* detail;
  };
  const Case cases[] = {
      {"GET", "/nowhere", 404, "Not found."},
      {"GET", "/api/sync", 404, "Not found."},
      {"POST", "/api/nothing/", 404, "Not found."},
      {"PUT", "/api/sync/", 405, "Method \"PUT\" not allowed."},
      {"GET", "/api/auth/request-code/", 405, "Method \"GET\" not allowed."},
      {"DELETE", "/api/auth/me/", 405, "Method \"DELETE\" not allowed."},
      {"GET", "/api/google/nothing/", 404, "Not found."},
      {"PATCH", "/api/google/events/not-a-number/", 404, "Not found."},
      {"PUT", "/api/google/status/", 405, "Method \"PUT\" not allowed."},
  };
  for (const Case& c : cases) {
    const Answer a = http.call(c.method, c.path, "{}", token);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(a.detail(), c.detail) << c.method << " " << c.path;
  }
}

TEST_P(ServerAuthHttpTest, KeepsTheVaultKeyAndTokensOutOfTheDatabaseInClear) {
  auto server = start();
  HttpClient http(server->port());
  const json session = sign_in(http, "secret@example.com");
  ASSERT_TRUE(session.is_object());
  // Both the encoded secrets and their raw decoded bytes are searched for.
  const std::string vault_key = session["vault_key"];
  const std::string token = session["token"];
  const std::string raw_key = *base64url_decode(vault_key);
  const std::string raw_token = *base64url_decode(token);

  // Checked while running (WAL file in use) and after a clean stop (checkpointed).
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      ASSERT_EQ(server->stop(), 0);
    }
    const std::string files = db().files_content();
    // Without seeing the account row, the absence checks below would pass even if the files were
    // never read.
    ASSERT_NE(files.find("secret@example.com"), std::string::npos) << "the check must see the account row";
    EXPECT_EQ(files.find(vault_key), std::string::npos);
    EXPECT_EQ(files.find(raw_key), std::string::npos);
    EXPECT_EQ(files.find(token), std::string::npos);
    EXPECT_EQ(files.find(raw_token), std::string::npos);
  }
}

TEST_P(ServerAuthHttpTest, SessionsAndVaultKeySurviveARestartWithTheSameKey) {
  auto server = start();
  json session;
  {
    HttpClient http(server->port());
    session = sign_in(http, "again@example.com");
  }
  ASSERT_EQ(server->stop(), 0);

  const std::string key_file = db().key_file();
  struct stat st {};
  ASSERT_EQ(stat(key_file.c_str(), &st), 0) << "key file created next to the database";
  // Only the owner may read or write the key file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto restarted = start();
  HttpClient http(restarted->port());
  const Answer me = http.get("/api/auth/me/", session["token"].get<std::string>());
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.body["vault_key"], session["vault_key"]);
  // Signing in again gives the same vault key, so it belongs to the account, not to the session.
  EXPECT_EQ(sign_in(http, "again@example.com")["vault_key"], session["vault_key"]);
}

TEST_P(ServerAuthHttpTest, StopsCleanlyOnSigtermEvenRightAfterStarting) {
  // The signal can arrive before the listener loop runs; it must still end the server.
  for (int i = 0; i < 5; ++i) {
    auto server = start();
    EXPECT_EQ(server->stop(), 0) << "round " << i;
  }
}

TEST_P(ServerAuthHttpTest, RefusesToStartWithAKeyThatDoesNotMatchTheDatabase) {
  // The first start creates the key and ties the database to it; its exit code is not checked.
  start()->stop();
  const std::string other_key = base64url_encode(std::string(32, 'o'));
  ServerProcess wrong(db().server_args(), {{"WENDRIX_SERVER_KEY", other_key}});
  EXPECT_EQ(wrong.port(), 0);
  EXPECT_EQ(wrong.stop(), 1);
  EXPECT_NE(wrong.stderr_text().find("server key does not match this database"), std::string::npos)
      << wrong.stderr_text();
  // Neither the key nor any text of it may appear in the error output.
  EXPECT_EQ(wrong.stderr_text().find(other_key), std::string::npos) << "no key material in messages";
  EXPECT_EQ(wrong.stdout_text(), "");
}

TEST_P(ServerAuthHttpTest, TheEnvironmentKeyWinsOverTheKeyFile) {
  const std::string env_key = base64url_encode(std::string(32, 'e'));
  auto server = start({"--dev", "--key-file", dir_.file("unused.key")}, {{"WENDRIX_SERVER_KEY", env_key}});
  ASSERT_EQ(server->stop(), 0);
  // With the environment key present, the named key file is never created.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("unused.key")));
  // The database now belongs to the environment key: the same key starts, a key file does not.
  auto same = start({}, {{"WENDRIX_SERVER_KEY", env_key}});
  EXPECT_EQ(same->stop(), 0);
  // Without the environment key and with a new key file, the server refuses to start, shown by
  // port 0.
  ServerProcess file_key({"--db", db().location(), "--key-file", dir_.file("other.key")});
  EXPECT_EQ(file_key.port(), 0);
}

TEST_P(ServerAuthHttpTest, SigningOutEndsThatSessionAndLogoutAllEndsEveryOne) {
  auto server = start();
  HttpClient http(server->port());
  // Three sessions on one account and one on another, to tell a single logout from logout-all.
  const std::string phone = sign_in(http, "out@example.com").value("token", "");
  const std::string laptop = sign_in(http, "out@example.com").value("token", "");
  const std::string tablet = sign_in(http, "out@example.com").value("token", "");
  const std::string other = sign_in(http, "other@example.com").value("token", "");

  const Answer out = http.post("/api/auth/logout/", json::object(), phone);
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body, json({{"ok", true}}));
  for (const char* path : {"/api/auth/me/", "/api/sync/"}) {
    const Answer refused = http.get(path, phone);
    EXPECT_EQ(refused.status, 401) << path;
    EXPECT_EQ(refused.detail(), "Invalid token.") << path;
  }
  // Logging out with an ended token is itself refused.
  EXPECT_EQ(http.post("/api/auth/logout/", json::object(), phone).status, 401) << "already ended";
  EXPECT_EQ(http.get("/api/auth/me/", laptop).status, 200);

  const Answer all = http.post("/api/auth/logout-all/", json::object(), laptop);
  EXPECT_EQ(all.status, 200);
  EXPECT_EQ(all.body, json({{"ok", true}}));
  EXPECT_EQ(http.get("/api/auth/me/", laptop).detail(), "Invalid token.");
  EXPECT_EQ(http.get("/api/auth/me/", tablet).detail(), "Invalid token.");
  // logout-all ends only the caller's account's sessions.
  EXPECT_EQ(http.get("/api/auth/me/", other).status, 200) << "another account's session";
}

TEST_P(ServerAuthHttpTest, ASessionUnusedForTheIdlePeriodIsRefused) {
  auto server = start({"--dev", "--session-idle-seconds", "1"});
  HttpClient http(server->port());
  const std::string token = sign_in(http, "idle@example.com").value("token", "");
  // 1100 ms is past the one-second idle period set above.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const Answer me = http.get("/api/auth/me/", token);
  EXPECT_EQ(me.status, 401);
  EXPECT_EQ(me.detail(), "Invalid token.");
}

TEST_P(ServerAuthHttpTest, GuessesAreLimitedPerAddressAcrossNewCodesAndPerClient) {
  // Without --dev no code is returned, so every guess is the fixed 123456.
  auto server = start({});
  HttpClient http(server->port());
  const auto guess = [&](const std::string& email) {
    return http.post("/api/auth/verify-code/", {{"email", email}, {"code", "123456"}});
  };
  const std::string target = "target@example.com";
  ASSERT_EQ(http.post("/api/auth/request-code/", {{"email", target}}).status, 200);
  // The code locks after five; the address's own budget holds ten tries.
  for (int i = 1; i <= 10; ++i) {
    // Guesses 1 to 4 fail, 5 to 10 hit the locked code but still use up the address's ten tries,
    // and the eleventh hits the address lock.
    EXPECT_EQ(guess(target).detail(), i < 5 ? "Invalid code" : "Too many wrong codes, request a new one") << i;
  }
  Answer locked = guess(target);
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.detail(), "Too many wrong codes for this address, try again in 15 minutes");
  // A new code gives the address no new tries.
  ASSERT_EQ(http.post("/api/auth/request-code/", {{"email", target}}).status, 200);
  // The address lock holds across new codes.
  EXPECT_EQ(guess(target).detail(), "Too many wrong codes for this address, try again in 15 minutes");

  // The same client moves on to other addresses: 30 guesses in all, then it is locked out.
  for (int i = 0; i < 20; ++i) {
    const Answer a = guess("victim" + std::to_string(i) + "@example.com");
    EXPECT_EQ(a.status, 400) << i;
    EXPECT_EQ(a.detail(), "Invalid code") << i;
  }
  locked = guess("victim99@example.com");
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.detail(), "Too many sign-in attempts, try again in 15 minutes");
}

// kBackends gives the backends and backend_name names each instance.
INSTANTIATE_TEST_SUITE_P(Backends, ServerAuthHttpTest, kBackends, backend_name);

}  // namespace
}  // namespace wendrix::server::testing
