/*
 * Exercises AuthService end to end on a real SqliteServerStorage in a temporary directory. A
 * ManualClock lets expiries, windows and lock-outs be stepped through to the millisecond. The
 * fixture runs in development mode and records each delivery, so tests take codes from
 * request_code's return value. AuthLimitsTest instead uses production settings with small budgets,
 * on the same storage. The tests cover code issue and verification, try and request budgets per
 * address, client and server, session tokens and their idle expiry, and the clearing of old
 * sign-in rows.
 */
#include "server/auth_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "server/api_error.h"
#include "server/base64url.h"
#include "server/sqlite_db.h"
#include "server/sqlite_server_storage.h"
#include "test_support.h"

namespace wendrix::server {
namespace {

using testing::ManualClock;
using testing::TempDir;

// One minute in milliseconds, the unit of the clock.
constexpr std::int64_t kMinute = 60 * 1000;
// Every fixture call passes this one address, so all of them count as the same client.
constexpr const char* kClient = "192.0.2.7";

// Runs `action` and returns the status and detail of the ApiError it throws (0 when none).
template <class F>
std::pair<int, std::string> api_error_of(F&& action) {
  // Only ApiError is caught; any other exception propagates and fails the test.
  try {
    action();
  } catch (const ApiError& e) {
    return {e.status(), e.detail()};
  }
  // Success comes back as {0, ""}, so an expectation can compare it in the same form as a failure.
  return {0, ""};
}

class AuthServiceTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, not the order of this list: dir_ first, so the
  // database's directory exists before storage_ opens it, and auth_ last, after everything it
  // refers to.
  AuthServiceTest()
      : storage_(dir_.file("server.db")),
        key_(std::string(32, 'k')),
        clock_(1'800'000'000'000),
        auth_(storage_, key_, clock_, AuthSettings{.dev_mode = true}, [this](const std::string& email, const std::string& code) {
          // Each delivery is recorded as "email code", so tests can check which normalised address
          // received it.
          delivered_.push_back(email + " " + code);
        }) {}

  // Relies on development mode handing the code back in the result.
  std::string request(const std::string& email = "a@example.com") { return *auth_.request_code(email, kClient); }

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

  const SignIn first = auth_.verify_code("a@example.com", code, kClient);
  EXPECT_EQ(first.account.email, "a@example.com");
  // Unpadded base64url of 32 bytes takes 43 characters, because 32 * 4 / 3 = 42.67 is rounded up.
  EXPECT_EQ(first.account.vault_key.size(), 43u);
  EXPECT_EQ(base64url_decode(first.account.vault_key)->size(), 32u);
  EXPECT_EQ(base64url_decode(first.token)->size(), 32u);
  EXPECT_EQ(auth_.authenticate("Token " + first.token), first.account.user_id);

  // A differently cased address reaches the same account and vault key but gets a new token.
  const SignIn second = auth_.verify_code("A@EXAMPLE.COM", request(), kClient);
  EXPECT_EQ(second.account.user_id, first.account.user_id);
  EXPECT_EQ(second.account.vault_key, first.account.vault_key);
  EXPECT_NE(second.token, first.token);
  EXPECT_EQ(auth_.account(first.account.user_id).vault_key, first.account.vault_key);

  // Stored sealed, bound to the account.
  const Account stored = *storage_.account_by_id(first.account.user_id);
  // The raw 32 key bytes must appear nowhere in the stored sealed form.
  EXPECT_EQ(stored.sealed_vault_key.find(*base64url_decode(first.account.vault_key)), std::string::npos);
}

TEST_F(AuthServiceTest, ACodeWorksOnce) {
  const std::string code = request();
  auth_.verify_code("a@example.com", code, kClient);
  EXPECT_EQ(api_error_of([&] { auth_.verify_code("a@example.com", code, kClient); }),
            std::make_pair(400, std::string("Invalid code")));
}

TEST_F(AuthServiceTest, ExpiresAtTheEndOfItsLifetime) {
  const std::string code = request();
  // The second code is issued 1 ms before the first one's ten minutes end. One more millisecond
  // expires the first code while the second still has nearly ten minutes left.
  clock_.advance(10 * kMinute - 1);
  const std::string fresh_code = request("b@example.com");
  clock_.advance(1);
  EXPECT_EQ(api_error_of([&] { auth_.verify_code("a@example.com", code, kClient); }),
            std::make_pair(400, std::string("Code expired, request a new one")));
  EXPECT_NO_THROW(auth_.verify_code("b@example.com", fresh_code, kClient));
}

TEST_F(AuthServiceTest, FifthWrongCodeLocksUntilANewCodeIsRequested) {
  const std::string code = request();
  // Four wrong codes are plain 400s; the fifth locks the code, after which even the right code
  // gets 429.
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(api_error_of([&] { auth_.verify_code("a@example.com", other_code(code), kClient); }).first, 400) << i;
  }
  EXPECT_EQ(api_error_of([&] { auth_.verify_code("a@example.com", other_code(code), kClient); }),
            std::make_pair(429, std::string("Too many wrong codes, request a new one")));
  EXPECT_EQ(api_error_of([&] { auth_.verify_code("a@example.com", code, kClient); }).first, 429);

  const std::string next = request();
  EXPECT_NO_THROW(auth_.verify_code("a@example.com", next, kClient));
}

TEST_F(AuthServiceTest, TextThatCannotBeACodeCostsNoAttempt) {
  const std::string code = request();
  // Empty text, wrong lengths, letters and full-width digits are refused without being counted.
  // After eighteen such guesses, the right code padded with spaces still works.
  for (const char* junk : {"", "12345", "1234567", "12a456", "abcdef", "１２３４５６"}) {
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(api_error_of([&] { auth_.verify_code("a@example.com", junk, kClient); }).first, 400) << junk;
    }
  }
  EXPECT_NO_THROW(auth_.verify_code("a@example.com", " " + code + " ", kClient));
}

TEST_F(AuthServiceTest, RateLimitsCodeRequestsPerAddress) {
  // Five requests for one address pass and the sixth in the window is refused. Another address,
  // and the same address ten minutes later, are served.
  for (int i = 0; i < 5; ++i) request();
  const auto [status, detail] = api_error_of([&] { request(); });
  EXPECT_EQ(status, 429);
  EXPECT_NE(detail.find("Too many code requests"), std::string::npos);
  EXPECT_NO_THROW(request("b@example.com"));
  clock_.advance(10 * kMinute);
  EXPECT_NO_THROW(request());
}

TEST_F(AuthServiceTest, RefusesInvalidAddresses) {
  // Each address must be refused both when a code is requested and when one is verified.
  for (const char* email : {"", "nobody", "a@b", "a b@example.com"}) {
    EXPECT_EQ(api_error_of([&] { auth_.request_code(email, kClient); }).first, 400) << email;
    EXPECT_EQ(api_error_of([&] { auth_.verify_code(email, "123456", kClient); }).first, 400) << email;
  }
}

TEST_F(AuthServiceTest, WithoutDevModeTheCodeStaysOnTheServer) {
  bool delivered = false;
  AuthService quiet(storage_, key_, clock_, AuthSettings{}, [&](const std::string&, const std::string&) {
    delivered = true;
  });
  // Outside development mode no code is returned and the callback is not called, yet
  // count_code_attempt finds a code stored for the address.
  EXPECT_EQ(quiet.request_code("q@example.com", kClient), std::nullopt);
  EXPECT_FALSE(delivered);
  EXPECT_TRUE(storage_.count_code_attempt("q@example.com").has_value()) << "a code was issued";
}

TEST_F(AuthServiceTest, AuthenticateAcceptsOnlyAKnownTokenInTheTokenScheme) {
  const SignIn session = auth_.verify_code("a@example.com", request(), kClient);
  const std::string no_credentials = "Authentication credentials were not provided.";
  const std::string invalid = "Invalid token.";
  // Well-formed base64url of 32 bytes that no session carries.
  const std::string unknown = base64url_encode(std::string(32, 'u'));
  // A header without the Token scheme counts as no credentials. With the scheme, a missing,
  // unknown, shortened or extended token is invalid.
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
  // The scheme is matched regardless of case, and extra spaces before the token are skipped.
  EXPECT_EQ(auth_.authenticate("token  " + session.token), session.account.user_id);
}

TEST_F(AuthServiceTest, AnAddressKeepsItsTriesAcrossNewCodesAndIsLockedOutLongerEachTime) {
  const std::string email = "a@example.com";
  const auto wrong_tries = [&](int count) {
    const std::string code = request();
    for (int i = 0; i < count; ++i) {
      EXPECT_NE(api_error_of([&] { auth_.verify_code(email, other_code(code), kClient); }).first, 0);
    }
    return code;
  };
  const auto locked_for = [](const std::string& minutes) {
    return std::make_pair(429, "Too many wrong codes for this address, try again in " + minutes);
  };
  // Ten tries per address, however many codes they are spread over.
  wrong_tries(5);
  std::string code = wrong_tries(5);
  EXPECT_EQ(api_error_of([&] { auth_.verify_code(email, code, kClient); }), locked_for("15 minutes"));
  // A new code does not give the tries back: even the right one is not looked at.
  code = request();
  EXPECT_EQ(api_error_of([&] { auth_.verify_code(email, code, kClient); }), locked_for("15 minutes"));
  // 14 minutes and 1 ms into a 15-minute lock leaves 59.999 s, which is reported as "1 minute", so
  // the remaining time is rounded up to whole minutes.
  clock_.advance(14 * kMinute + 1);
  EXPECT_EQ(api_error_of([&] { auth_.verify_code(email, code, kClient); }), locked_for("1 minute"));
  // The next lock-out lasts twice as long.
  clock_.advance(kMinute);
  wrong_tries(5);
  code = wrong_tries(5);
  EXPECT_EQ(api_error_of([&] { auth_.verify_code(email, code, kClient); }), locked_for("30 minutes"));
  EXPECT_NO_THROW(auth_.verify_code("b@example.com", request("b@example.com"), kClient)) << "other addresses";
  // A sign-in clears the address's count.
  clock_.advance(30 * kMinute);
  EXPECT_NO_THROW(auth_.verify_code(email, request(), kClient));
  // After the sign-in, nine wrong tries leave the tenth, so the right code still passes.
  wrong_tries(5);
  code = wrong_tries(4);
  EXPECT_NO_THROW(auth_.verify_code(email, code, kClient));
}

class AuthLimitsTest : public AuthServiceTest {
 protected:
  // Production settings (no development mode) with small budgets.
  static AuthSettings limited() {
    AuthSettings settings;
    settings.client_tries = {4, kDayMs, 15 * kMinute, kDayMs};
    settings.server_tries = {10, kHourMs, kHourMs, kHourMs};
    settings.client_code_requests = {3, 10 * kMinute, 10 * kMinute, kDayMs};
    settings.server_code_requests = {5, 10 * kMinute, 10 * kMinute, 10 * kMinute};
    return settings;
  }

  // Shares storage_ with the fixture's auth_, so codes issued or budgets spent through either
  // service are seen by both.
  AuthService limited_ = AuthService(storage_, key_, clock_, limited(), nullptr);
};

TEST_F(AuthLimitsTest, EachClientAddressAndTheWholeServerHaveABudgetOfGuesses) {
  const auto too_many = [](const std::string& minutes) {
    return std::make_pair(429, "Too many sign-in attempts, try again in " + minutes);
  };
  const auto limited_guess = [&](const std::string& client, int n) {
    const auto answer = api_error_of(
        [&] { limited_.verify_code("u" + std::to_string(n) + "@example.com", "123456", client); });
    // A 400 (a wrong but counted guess) becomes {0, ""}; any other answer, such as a 429, is kept
    // as it is.
    return answer.first == 400 ? std::make_pair(0, std::string()) : answer;
  };
  // One client spreads its guesses over many addresses: four, then a lock-out.
  for (int n = 0; n < 4; ++n) EXPECT_EQ(limited_guess("198.51.100.1", n).first, 0) << n;
  // The fifth guess from this client is refused.
  EXPECT_EQ(limited_guess("198.51.100.1", 4), too_many("15 minutes"));
  // The same IPv4 address mapped into IPv6 is the same client.
  EXPECT_EQ(limited_guess("::ffff:198.51.100.1", 5), too_many("15 minutes"));
  // An IPv6 client is counted by its /64, which one host or site usually holds whole.
  for (const char* host : {"2001:db8:1:2::1", "2001:db8:1:2::2", "2001:db8:1:2::3", "2001:db8:1:2:ffff::9"}) {
    EXPECT_EQ(limited_guess(host, 10).first, 0) << host;
  }
  // A fifth host of 2001:db8:1:2::/64 is refused, while 2001:db8:1:3::/64 on the next line is a
  // fresh client.
  EXPECT_EQ(limited_guess("2001:db8:1:2::77", 11), too_many("15 minutes"));
  EXPECT_EQ(limited_guess("2001:db8:1:3::1", 12).first, 0);
  // Ten guesses for the whole server per hour, whichever clients make them.
  EXPECT_EQ(limited_guess("198.51.100.2", 13).first, 0);
  // Guesses answered with 400 so far: four from the IPv4 client, four from the first /64, one from
  // the other prefix and the one just before. That makes ten, so this guess is refused
  // server-wide, and the refused guesses evidently took nothing from the server's budget.
  EXPECT_EQ(limited_guess("198.51.100.3", 14), too_many("60 minutes"));
  EXPECT_EQ(limited_guess("2001:db8:9::1", 15), too_many("60 minutes"));
  clock_.advance(kHourMs);
  EXPECT_EQ(limited_guess("198.51.100.3", 16).first, 0);
  EXPECT_EQ(limited_guess("198.51.100.1", 17).first, 0) << "the client's lock-out is over too";
}

TEST_F(AuthLimitsTest, ARightCodeGivesItsTryBack) {
  AuthService& auth = limited_;
  // Without development mode the code is not handed out: read it as the mail would carry it.
  const auto sign_in = [&](const std::string& email) {
    // Codes are issued by a separate development-mode service on the same storage, from another
    // address, so only the verification is charged to 198.51.100.7.
    AuthService dev(storage_, key_, clock_, AuthSettings{.dev_mode = true}, nullptr);
    const std::string issued = *dev.request_code(email, "203.0.113.9");
    return auth.verify_code(email, issued, "198.51.100.7");
  };
  // Ten right codes from a client with four tries. This passes only if each right code returns its
  // try, and the four wrong guesses that follow fit the server's ten only because these ten tries
  // were returned as well.
  for (int i = 0; i < 10; ++i) EXPECT_NO_THROW(sign_in("s" + std::to_string(i) + "@example.com")) << i;
  // The client's four tries are all still there.
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(api_error_of([&] { auth.verify_code("w" + std::to_string(n) + "@example.com", "123456", "198.51.100.7"); })
                  .first,
              400);
  }
  // The fifth wrong guess goes beyond the client's four.
  EXPECT_EQ(api_error_of([&] { auth.verify_code("w9@example.com", "123456", "198.51.100.7"); }).first, 429);
}

TEST_F(AuthLimitsTest, CodeRequestsHaveABudgetPerClientAndForTheServer) {
  const auto ask = [&](const std::string& client, int n) {
    return api_error_of([&] { limited_.request_code("r" + std::to_string(n) + "@example.com", client); });
  };
  for (int n = 0; n < 3; ++n) EXPECT_EQ(ask("198.51.100.1", n).first, 0) << n;
  EXPECT_EQ(ask("198.51.100.1", 3), std::make_pair(429, std::string("Too many code requests, try again in 10 minutes")));
  EXPECT_EQ(ask("198.51.100.2", 4).first, 0);
  EXPECT_EQ(ask("198.51.100.3", 5).first, 0);
  // The five served requests (0, 1, 2, 4 and 5) spend the server's five, so this client is refused
  // though it has made no request; the refused request 3 took nothing.
  EXPECT_EQ(ask("198.51.100.4", 6), std::make_pair(429, std::string("Too many code requests, try again in 10 minutes")));
  // Both request windows are ten minutes long, so advancing exactly that frees them.
  clock_.advance(10 * kMinute);
  EXPECT_EQ(ask("198.51.100.4", 7).first, 0);
}

TEST_F(AuthServiceTest, SignInStateStaysBoundedUnderRequestsForNewAddresses) {
  // Opens its own connection to the same file and counts rows directly, without going through the
  // storage interface.
  const auto rows = [&](const char* table) {
    SqliteDatabase db(dir_.file("server.db"));
    auto s = db.prepare(std::string("SELECT COUNT(*) FROM ") + table);
    s.step();
    return s.column_int(0);
  };
  // A thousand addresses, each with a code and one wrong guess, leave one row per address in
  // login_codes and in try_budgets.
  for (int i = 0; i < 1000; ++i) {
    const std::string email = "new" + std::to_string(i) + "@example.com";
    const std::string code = request(email);
    EXPECT_NE(api_error_of([&] { auth_.verify_code(email, other_code(code), kClient); }).first, 0);
  }
  EXPECT_EQ(rows("login_codes"), 1000);
  EXPECT_EQ(rows("try_budgets"), 1000);
  // Once codes have expired (and an hour more), the request windows have passed and the
  // addresses' tries are history, the next request clears them all out.
  clock_.advance(2 * kDayMs + kHourMs);
  // The only rows left afterwards are the ones this request wrote itself.
  request("late@example.com");
  EXPECT_EQ(rows("login_codes"), 1);
  EXPECT_EQ(rows("code_requests"), 1);
  EXPECT_EQ(rows("try_budgets"), 0);
}

TEST_F(AuthServiceTest, SessionsEndAfterThirtyDaysUnusedOnSignOutOrAllTogether) {
  const SignIn first = auth_.verify_code("a@example.com", request(), kClient);
  const std::string header = "Token " + first.token;
  const auto refused = std::make_pair(401, std::string("Invalid token."));
  // Each use moves the end: sixty days of use every twenty-nine days keep it alive.
  for (int i = 0; i < 3; ++i) {
    clock_.advance(29 * kDayMs);
    EXPECT_EQ(auth_.authenticate(header), first.account.user_id) << i;
  }
  // The last use was on day 87; thirty days and 1 ms later the session has been idle too long.
  clock_.advance(30 * kDayMs + 1);
  EXPECT_EQ(api_error_of([&] { auth_.authenticate(header); }), refused);

  const SignIn second = auth_.verify_code("a@example.com", request(), kClient);
  const SignIn third = auth_.verify_code("a@example.com", request(), kClient);
  const SignIn other = auth_.verify_code("b@example.com", request("b@example.com"), kClient);
  auth_.end_session("Token " + second.token);
  EXPECT_EQ(api_error_of([&] { auth_.authenticate("Token " + second.token); }), refused);
  // Ending a session needs a valid token, so a second end_session with the same token gets 401.
  EXPECT_EQ(api_error_of([&] { auth_.end_session("Token " + second.token); }), refused);
  EXPECT_EQ(auth_.authenticate("Token " + third.token), third.account.user_id);
  const SignIn fourth = auth_.verify_code("a@example.com", request(), kClient);
  // Counts 2, the third and fourth sessions. The first and second no longer count, and b's session
  // is kept.
  EXPECT_EQ(auth_.end_all_sessions(third.account.user_id), 2);
  EXPECT_EQ(api_error_of([&] { auth_.authenticate("Token " + third.token); }), refused);
  EXPECT_EQ(api_error_of([&] { auth_.authenticate("Token " + fourth.token); }), refused);
  EXPECT_EQ(auth_.authenticate("Token " + other.token), other.account.user_id);
}

}  // namespace
}  // namespace wendrix::server
