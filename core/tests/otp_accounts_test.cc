/*
 * Checks the store's one-time-password accounts: creation trims the issuer, cuts the label and
 * normalises the secret, and a blank label or secret is refused with an empty result. The list
 * sorts by issuer, then label, and a delete leaves a dirty tombstone row. Each test starts from a
 * bootstrapped store.
 */
#include <gtest/gtest.h>

#include "core/tests/store_fixture.h"

namespace wendrix {
namespace {

class OtpAccountsTest : public testing::StoreTest {
 protected:
  void SetUp() override { store->bootstrap(); }
};

TEST_F(OtpAccountsTest, CreateTrimsCutsAndNormalises) {
  const std::string long_label(100, 'L');
  const auto id = store->create_otp_account("  GitHub ", long_label, " jbsw y3dp-ehpk3pxp== ");
  ASSERT_TRUE(id);
  // Reloading from the database shows that the cleaned values were stored, not only held in
  // memory.
  restart();
  ASSERT_EQ(store->otp_accounts().size(), 1u);
  const auto& a = store->otp_accounts()[0];
  EXPECT_EQ(a.issuer, "GitHub");
  // The 100-character label comes back as its first 80 characters.
  EXPECT_EQ(a.label, std::string(80, 'L'));
  EXPECT_EQ(a.secret, "JBFHX9CSUMMI2IFV");
}

TEST_F(OtpAccountsTest, EmptyLabelOrSecretDoesNothing) {
  EXPECT_FALSE(store->create_otp_account("x", "  ", "JBSWY3DP"));
  EXPECT_FALSE(store->create_otp_account("x", "me", " "));
  EXPECT_TRUE(store->otp_accounts().empty());
}

TEST_F(OtpAccountsTest, OrderedByIssuerThenLabelAndDeletedAsATombstone) {
  store->create_otp_account("b", "z", "JBSWY3DP");
  const auto first = *store->create_otp_account("a", "y", "JBSWY3DP");
  store->create_otp_account("b", "a", "JBSWY3DP");
  std::vector<std::string> names;
  for (const auto& a : store->otp_accounts()) names.push_back(a.issuer + a.label);
  EXPECT_EQ(names, (std::vector<std::string>{"ay", "ba", "bz"}));
  store->delete_otp_account(first);
  EXPECT_TRUE(store->otp_accounts()[0].deleted);
  EXPECT_TRUE(db->get_record("otp_account:" + first)->deleted);
  EXPECT_EQ(db->get_record("otp_account:" + first)->dirty, 1);
}

}  // namespace
}  // namespace wendrix
