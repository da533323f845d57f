// The codes form's operations through the store's operation table: adding an
// account from a bare secret or an otpauth:// address, and the current codes.
#include <gtest/gtest.h>

#include <string>

#include "core/operation_table.h"
#include "core/tests/store_fixture.h"

namespace wendrix {
namespace {

using Json = nlohmann::ordered_json;

// RFC 6238's SHA-1 key "12345678901234567890" in base32.
constexpr const char* kRfcSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

class OtpCodesOperationsTest : public testing::StoreTest {
 protected:
  void SetUp() override { store->bootstrap(); }
  Json call(const std::string& name, const Json& args) { return run_operation(*store, name, args); }
  Json add(const std::string& secret, const std::string& label = "") {
    Json args{{"secret", secret}};
    if (!label.empty()) args["label"] = label;
    return call("addOtpAccount", args);
  }
};

TEST_F(OtpCodesOperationsTest, CurrentCodesMatchRfc6238Sha1Vectors) {
  add(std::string("otpauth://totp/RFC:6238?secret=") + kRfcSecret);
  struct Case {
    std::int64_t unix_s;
    const char* code;  // last six digits of the RFC's eight-digit result
    std::int64_t remaining_ms;
  };
  const Case cases[] = {
      {59, "287082", 1000},          {1111111109, "081804", 1000}, {1111111111, "050471", 29000},
      {1234567890, "005924", 30000}, {2000000000, "279037", 10000}, {20000000000, "353130", 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unix_s);
    clock.set(c.unix_s * 1000);
    const Json answer = call("currentOtpCodes", Json::object());
    EXPECT_EQ(answer["remainingMs"], c.remaining_ms);
    ASSERT_EQ(answer["codes"].size(), 1u);
    EXPECT_EQ(answer["codes"][0]["id"], store->otp_accounts()[0].id);
    EXPECT_EQ(answer["codes"][0]["code"], c.code);
  }
}

TEST_F(OtpCodesOperationsTest, CurrentCodesFollowTheListAndNeverCarryTheSecret) {
  const std::string b = add(kRfcSecret, "b")["id"];
  const std::string a = add(kRfcSecret, "a")["id"];
  const std::string gone = add(kRfcSecret, "c")["id"];
  call("deleteOtpAccount", {{"id", gone}});
  // A record written elsewhere may hold a secret that does not decode.
  const std::string broken = *store->create_otp_account("", "d", "1");

  clock.set(59'000);
  const Json answer = call("currentOtpCodes", Json::object());
  EXPECT_EQ(answer,
            Json::parse(R"({"remainingMs":1000,"codes":[{"id":")" + a + R"(","code":"287082"},{"id":")" + b +
                        R"(","code":"287082"},{"id":")" + broken + R"(","code":""}]})"));
  EXPECT_EQ(answer.dump().find(kRfcSecret), std::string::npos);
}

TEST_F(OtpCodesOperationsTest, AddsAccountsFromRealWorldAddresses) {
  struct Case {
    const char* secret_field;
    const char* label_field;
    const char* issuer;
    const char* label;
    const char* secret;
  };
  const Case cases[] = {
      // Google's key URI example: issuer in the label and as a parameter, code parameters ignored.
      {"otpauth://totp/ACME%20Co:john.doe@email.com?secret=HXDMVJECJJWSRB3HWIZR4IFUGFTMXBOZ&issuer=ACME%20Co"
       "&algorithm=SHA1&digits=6&period=30",
       "", "ACME Co", "john.doe@email.com", "HXDMVJECJJWSRB3HWIZR4IFUGFTMXBOZ"},
      // The label's colon and the @ escaped, as Google accounts write them.
      {"otpauth://totp/Google%3Aann%40gmail.com?secret=jbsw y3dp ehpk 3pxp&issuer=Google", "", "Google",
       "ann@gmail.com", "JBSWY3DPEHPK3PXP"},
      {"otpauth://totp/GitHub:octocat?secret=JBSWY3DPEHPK3PXP&issuer=GitHub", "", "GitHub", "octocat",
       "JBSWY3DPEHPK3PXP"},
      {"otpauth://totp/Amazon%20Web%20Services:root-account-mfa-device@123456789012?secret=JBSWY3DPEHPK3PXP"
       "&issuer=Amazon%20Web%20Services",
       "", "Amazon Web Services", "root-account-mfa-device@123456789012", "JBSWY3DPEHPK3PXP"},
      // The parameter wins over the label's prefix; "+" in a parameter is a space.
      {"otpauth://totp/old-name:ann?secret=JBSWY3DP&issuer=New+Name", "", "New Name", "ann", "JBSWY3DP"},
      // Issuer only as a parameter.
      {"otpauth://totp/ann@example.com?secret=JBSWY3DP&issuer=Example", "", "Example", "ann@example.com",
       "JBSWY3DP"},
      // Issuer only in the label, in Cyrillic.
      {"otpauth://totp/%D0%93%D0%BE%D1%81%D1%83%D1%81%D0%BB%D1%83%D0%B3%D0%B8:%D0%98%D0%B2%D0%B0%D0%BD?secret="
       "JBSWY3DP",
       "", "Госуслуги", "Иван", "JBSWY3DP"},
      // Eight digits and a 60 s period are taken as they come: the code stays six digits on 30 s.
      {"otpauth://totp/Bank:ann?secret=JBSWY3DP&digits=8&period=60&algorithm=SHA256", "", "Bank", "ann",
       "JBSWY3DP"},
      // No account name: the issuer names it; neither: "Account".
      {"otpauth://totp/?secret=JBSWY3DP&issuer=Slack", "", "Slack", "Slack", "JBSWY3DP"},
      {"otpauth://totp/?secret=JBSWY3DP", "", "", "Account", "JBSWY3DP"},
      // A typed name overrides the address's account name.
      {"OTPAUTH://TOTP/GitHub:octocat?secret=JBSWY3DP", "  Work  ", "GitHub", "Work", "JBSWY3DP"},
      // Bare secrets: no issuer, the typed name or "Account".
      {" jbsw-y3dp ehpk 3pxp== ", "", "", "Account", "JBSWY3DPEHPK3PXP"},
      {"JBSWY3DP", "Home server", "", "Home server", "JBSWY3DP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secret_field);
    const Json made = add(c.secret_field, c.label_field);
    ASSERT_TRUE(made.is_object());
    const std::string id = made["id"];
    const auto& list = store->otp_accounts();
    const auto it = std::find_if(list.begin(), list.end(), [&](const OtpAccount& a) { return a.id == id; });
    ASSERT_NE(it, list.end());
    EXPECT_EQ(it->issuer, c.issuer);
    EXPECT_EQ(it->label, c.label);
    EXPECT_EQ(it->secret, c.secret);
  }
}

TEST_F(OtpCodesOperationsTest, RefusedAddressesStoreNothing) {
  const char* const cases[] = {
      "",
      "   ",
      "otpauth://hotp/ACME:john?secret=JBSWY3DP&counter=0",
      "otpauth://totp/ACME:john?issuer=ACME",
      "otpauth://totp/ACME:john?secret=&issuer=ACME",
      "otpauth://totp/ACME%E:john?secret=JBSWY3DP",
      "otpauth://totp/ACME:john?secret=JBSWY3DP&issuer=100%",
      "otpauth://totp/ACME:john?secret=JBSWY3D1",
      "otpauth://totp/ACME:john?secret=A",
      "otpauth:/totp/ACME:john?secret=JBSWY3DP",
      "JBSW Y3DP 0189",
      "A",
  };
  const auto rows = db->dirty_records().size();
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    try {
      add(text, "Name");
      ADD_FAILURE() << "added";
    } catch (const OperationError& e) {
      EXPECT_STREQ(e.what(), "Invalid secret");
    }
  }
  EXPECT_TRUE(store->otp_accounts().empty());
  EXPECT_EQ(db->dirty_records().size(), rows);
}

}  // namespace
}  // namespace wendrix
