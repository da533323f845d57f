/*
 * Tests how stored records are written as the JSON of pull and accepted responses. The first test
 * parses the output with ordered_json so that the key order is checked; plain json would sort the
 * keys. It fills fields with quotes, backslashes, control bytes and non-ASCII bytes to show they
 * survive escaping. The second test checks the empty lists and the has_more flag, which is false
 * unless passed.
 */
#include "server/wire_record.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace wendrix::server {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

TEST(WireRecord, PullResponseHasWireFieldsInOrderAndSurvivesAnyText) {
  StoredRecord a;
  // The id holds a quote and a backslash, and the parent is empty, so it must appear as JSON null.
  a.record = {"id \"1\"\\", "note", std::nullopt, "ct", "nn", "rev", "2026-01-01T00:00:00.000Z", false};
  a.server_updated_at = "2026-01-02T00:00:00.000Z";
  StoredRecord b;
  // The explicit length keeps all seven bytes, control characters included.
  b.record = {std::string("ctl\x01\n\t\x1f", 7), "k\xc3\xa9", "parent", "", "", "r", "u", true};
  b.server_updated_at = "s";

  const std::string text = pull_response_json({a, b}, "17");
  const ordered_json parsed = ordered_json::parse(text);
  EXPECT_EQ(parsed["cursor"], "17");
  ASSERT_EQ(parsed["records"].size(), 2u);

  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed["records"][0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "parent_id", "ciphertext", "nonce", "revision",
                                            "updated_at", "deleted", "server_updated_at"}));
  EXPECT_EQ(parsed["records"][0]["id"], "id \"1\"\\");
  EXPECT_TRUE(parsed["records"][0]["parent_id"].is_null());
  EXPECT_EQ(parsed["records"][0]["deleted"], false);
  EXPECT_EQ(parsed["records"][1]["id"], std::string("ctl\x01\n\t\x1f", 7));
  EXPECT_EQ(parsed["records"][1]["kind"], "k\xc3\xa9");
  EXPECT_EQ(parsed["records"][1]["parent_id"], "parent");
  EXPECT_EQ(parsed["records"][1]["deleted"], true);
}

TEST(WireRecord, EmptyPullAndAcceptedListsAreValidJson) {
  EXPECT_EQ(json::parse(pull_response_json({}, "0")), json::parse(R"({"records":[],"cursor":"0","has_more":false})"));
  EXPECT_EQ(json::parse(pull_response_json({}, "9", true)),
            json::parse(R"({"records":[],"cursor":"9","has_more":true})"));
  // Each accepted pair is written as kind, then id, and a quote inside an id must be escaped.
  EXPECT_EQ(json::parse(accepted_response_json({{"note", "a"}, {"task", "b\""}})),
            json::parse(R"({"accepted":[{"kind":"note","id":"a"},{"kind":"task","id":"b\""}]})"));
}

}  // namespace
}  // namespace wendrix::server
