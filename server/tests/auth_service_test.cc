#include "server/auth_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "server/api_error.h"
#include "server/base64url.h"
#include "server/sqlite_server_storage.h"
#include "test_support.h"

namespace wendrix::server {
namespace {

using testing::ManualClock;
using testing::TempDir;

constexpr std::int64_t kMinute = 60 * 1000;

// Runs `action` and returns the status and detail of the ApiError it throws (0 when none).
template <class F>
std::pair<int, std::string> api_error_of(F&& action) {
  try {
    action();
  } catch (const ApiError& e) {
    return {e.status(), e.detail()};
  }
  return {0, ""};
}

class AuthServiceTest : public ::testing::Test {
 protected:
  AuthServiceTest()
      : storage_(dir_.file("server.db")),
        key_(std::string(32, 'k')),
        clock_(1'800'000'000'000),
        auth_(storage_, key_, clock_, AuthSettings{.dev_mode = true}, [this](const std::string& email, const std::string& code) {
          delivered_.push_back(email + " " + code);
        }) {}

  std::string request(const std::string& email = "a@example.com") { return *auth_.request_code(email); }

  // A six-digit code other than `code`.
  static std::string other_code(const std::string& code) { return code == "000000" ? "000001" : "000000"; }

  TempDir dir_;
  SqliteServerStorage storage_;
  ServerKey key_;
  ManualClock clock_;
  std::vector<std::string> delivered_;
  AuthService auth_;
};

TEST_F(AuthServiceTest, SignInCreatesTheAccountOnceWithAStableVaultKey) {
  const std::string code = request(" A@Example.com ");
  ASSERT_EQ(code.size(), 6u);
  EXPECT_EQ(delivered_, std::vector<std::string>{"a@example.com " + code});

  const SignIn first = auth_.verify_code("a@example.com", code);
  EXPECT_EQ(first.account.email, "a@example.com");
  EXPECT_EQ(first.account.vault_key.size(), 43u);
  EXPECT_EQ(base64url_decode(first.account.vault_key)->size(), 32u);
  EXPECT_EQ(base64url_decode(first.token)->size(), 32u);
  EXPECT_EQ(auth_.authenticate("Token " + first.token), first.account.user_id);

  const SignIn second = auth_.verify_code("A@EXAMPLE.COM", request());
  EXPECT_EQ(second.account.user_id, first.account.user_id);
  EXPECT_EQ(second.account.vault_key, first.account.vault_key);
  EXPECT_NE(second.token, first.token);
  EXPECT_EQ(auth_.account(first.account.user_id).vault_key, first.account.vault_key);

  // Stored sealed, bound to the account.
  const Account stored = *storage_.account_by_id(first.account.user_id);
  EXPECT_EQ(stored.sealed_vault_key.find(*base64url_decode(first.account.vault_key)), std::string::npos);
}

TEST_F(AuthServiceTest, ACodeWorksOnce) {
  const std::string code = request();
  auth_.verify_code("a@example.com", code);
  EXPECT_EQ(api_error_of([&] { auth_.verify_code("a@example.com", code); }),
            std::make_pair(400, std::string("Invalid code")));
}

TEST_F(AuthServiceTest, ExpiresAtTheEndOfItsLifetime) {
  const std::string code = request();
  clock_.advance(10 * kMinute - 1);
  const std::string fresh_code = request("b@example.com");
  clock_.advance(1);
  EXPECT_EQ(api_error_of([&] { auth_.verify_code("a@example.com", code); }),
            std::make_pair(400, std::string("Code expired, request a new one")));
  EXPECT_NO_THROW(auth_.verify_code("b@example.com", fresh_code));
}

TEST_F(AuthServiceTest, FifthWrongCodeLocksUntilANewCodeIsRequested) {
  const std::string code = request();
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(api_error_of([&] { auth_.verify_code("a@example.com", other_code(code)); }).first, 400) << i;
  }
  EXPECT_EQ(api_error_of([&] { auth_.verify_code("a@example.com", other_code(code)); }),
            std::make_pair(429, std::string("Too many wrong codes, request a new one")));
  EXPECT_EQ(api_error_of([&] { auth_.verify_code("a@example.com", code); }).first, 429);

  const std::string next = request();
  EXPECT_NO_THROW(auth_.verify_code("a@example.com", next));
}

TEST_F(AuthServiceTest, TextThatCannotBeACodeCostsNoAttempt) {
  const std::string code = request();
  for (const char* junk : {"", "12345", "1234567", "12a456", "abcdef", "１２３４５６"}) {
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(api_error_of([&] { auth_.verify_code("a@example.com", junk); }).first, 400) << junk;
    }
  }
  EXPECT_NO_THROW(auth_.verify_code("a@example.com", " " + code + " "));
}

TEST_F(AuthServiceTest, RateLimitsCodeRequestsPerAddress) {
  for (int i = 0; i < 5; ++i) request();
  const auto [status, detail] = api_error_of([&] { request(); });
  EXPECT_EQ(status, 429);
  EXPECT_NE(detail.find("Too many code requests"), std::string::npos);
  EXPECT_NO_THROW(request("b@example.com"));
  clock_.advance(10 * kMinute);
  EXPECT_NO_THROW(request());
}

TEST_F(AuthServiceTest, RefusesInvalidAddresses) {
  for (const char* email : {"", "nobody", "a@b", "a b@example.com"}) {
    EXPECT_EQ(api_error_of([&] { auth_.request_code(email); }).first, 400) << email;
    EXPECT_EQ(api_error_of([&] { auth_.verify_code(email, "123456"); }).first, 400) << email;
  }
}

TEST_F(AuthServiceTest, WithoutDevModeTheCodeStaysOnTheServer) {
  bool delivered = false;
  AuthService quiet(storage_, key_, clock_, AuthSettings{}, [&](const std::string&, const std::string&) {
    delivered = true;
  });
  EXPECT_EQ(quiet.request_code("q@example.com"), std::nullopt);
  EXPECT_FALSE(delivered);
  EXPECT_TRUE(storage_.count_code_attempt("q@example.com").has_value()) << "a code was issued";
}

TEST_F(AuthServiceTest, AuthenticateAcceptsOnlyAKnownTokenInTheTokenScheme) {
  const SignIn session = auth_.verify_code("a@example.com", request());
  const std::string no_credentials = "Authentication credentials were not provided.";
  const std::string invalid = "Invalid token.";
  const std::string unknown = base64url_encode(std::string(32, 'u'));
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, no_credentials},
      {"", no_credentials},
      {"Bearer " + session.token, no_credentials},
      {"Token", invalid},
      {"Token ", invalid},
      {"Token " + unknown, invalid},
      {"Token " + session.token.substr(1), invalid},
      {"Token " + session.token + "x", invalid},
  };
  for (const auto& [header, detail] : cases) {
    EXPECT_EQ(api_error_of([&] { auth_.authenticate(header); }), std::make_pair(401, detail))
        << header.value_or("<none>");
  }
  EXPECT_EQ(auth_.authenticate("token  " + session.token), session.account.user_id);
}

}  // namespace
}  // namespace wendrix::server
