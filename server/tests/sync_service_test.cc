/*
 * Unit tests of SyncService run in-process, with no HTTP, against a SQLite storage in a temporary
 * directory and a manual clock. Push takes the raw body text and either stores every record or
 * throws ApiError with a status and a detail; a thrown push stores none of its records. Pull takes
 * an optional cursor and an optional limit, and returns records with their seq, a cursor and
 * has_more. The fixture creates the account "acct" before each test, so the service calls can use
 * it at once. parse_cursor is also checked on its own.
 */
#include "server/sync_service.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/api_error.h"
#include "server/sqlite_server_storage.h"
#include "test_support.h"

namespace wendrix::server {
namespace {

using nlohmann::json;
using testing::ManualClock;
using testing::TempDir;

// Defaults to kind "task" and an updated_at before the fixture clock's time, so each record passes
// the clock check.
json wire(const std::string& id, const std::string& updated_at = "2026-01-01T00:00:00.000Z") {
  return json{{"id", id},       {"kind", "task"},        {"parent_id", nullptr},   {"ciphertext", "c"},
              {"nonce", "n"},   {"revision", "r"},       {"updated_at", updated_at}, {"deleted", false}};
}

class SyncServiceTest : public ::testing::Test {
 protected:
  // sync_ is given storage_ and clock_, so it is declared after them. The clock starts at
  // 1'800'000'000'000 ms, the 2027-01-15T08:00:00.000Z that the server time and clock-limit checks
  // expect.
  SyncServiceTest() : storage_(dir_.file("server.db")), clock_(1'800'000'000'000), sync_(storage_, clock_) {
    storage_.insert_account_if_absent({"acct", "a@example.com", "sealed"}, 0);
  }

  std::vector<RecordKey> push(json records) {
    // Returns the keys of the accepted records; an ApiError thrown by the service reaches the
    // test.
    return sync_.push("acct", json{{"records", std::move(records)}}.dump());
  }

  TempDir dir_;
  SqliteServerStorage storage_;
  ManualClock clock_;
  SyncService sync_;
};

TEST(Cursor, ParsesOnlyShortDecimalText) {
  // Only plain decimal digits are accepted, up to 18 digits. A sign, a space, hex, a fraction or
  // the 19-digit 10^18 each give nullopt.
  EXPECT_EQ(parse_cursor("0"), 0);
  EXPECT_EQ(parse_cursor("42"), 42);
  EXPECT_EQ(parse_cursor("999999999999999999"), 999999999999999999);
  for (const char* bad : {"", "-1", "+1", "1.5", "abc", " 1", "1 ", "0x10", "1000000000000000000"}) {
    EXPECT_EQ(parse_cursor(bad), std::nullopt) << bad;
  }
}

TEST_F(SyncServiceTest, CursorPagesThroughChanges) {
  PullResult empty = sync_.pull("acct", std::nullopt);
  EXPECT_TRUE(empty.records.empty());
  EXPECT_EQ(empty.cursor, "0");

  push(json::array({wire("a"), wire("b")}));
  const PullResult first = sync_.pull("acct", std::nullopt);
  ASSERT_EQ(first.records.size(), 2u);
  // The cursor is the seq of the last record returned.
  EXPECT_EQ(first.cursor, std::to_string(first.records.back().seq));
  // server_updated_at is the clock's time, not the record's own updated_at.
  EXPECT_EQ(first.records[0].server_updated_at, "2027-01-15T08:00:00.000Z");

  push(json::array({wire("c")}));
  const PullResult second = sync_.pull("acct", first.cursor);
  ASSERT_EQ(second.records.size(), 1u);
  EXPECT_EQ(second.records[0].record.id, "c");

  const PullResult nothing_new = sync_.pull("acct", second.cursor);
  EXPECT_TRUE(nothing_new.records.empty());
  EXPECT_EQ(nothing_new.cursor, second.cursor);

  EXPECT_THROW(sync_.pull("acct", std::string("x")), ApiError);
}

TEST_F(SyncServiceTest, ACursorThisServerNeverIssuedGetsEverything) {
  push(json::array({wire("a"), wire("b")}));
  const PullResult all = sync_.pull("acct", std::nullopt);
  const std::int64_t last = std::stoll(all.cursor);

  // last + 1 was never issued, yet the pull returns both records and the same cursor as a full
  // pull.
  const PullResult from_elsewhere = sync_.pull("acct", std::to_string(last + 1));
  EXPECT_EQ(from_elsewhere.records.size(), 2u);
  EXPECT_EQ(from_elsewhere.cursor, all.cursor);
  EXPECT_TRUE(sync_.pull("acct", all.cursor).records.empty());
}

TEST_F(SyncServiceTest, PullsComeInPagesBoundedByCountAndCiphertextSize) {
  // 4-record pages, at most 10 bytes of ciphertext per page (one larger record goes alone).
  SyncService paged(storage_, clock_, PullPaging{4, 10});
  json records = json::array();
  for (int i = 0; i < 9; ++i) records.push_back(wire("r" + std::to_string(i)));  // 1 byte each
  records[5]["ciphertext"] = std::string(8, 'x');
  records[6]["ciphertext"] = std::string(30, 'y');
  push(records);

  struct Step {
    std::optional<std::string> limit;
    std::vector<std::string> ids;
    bool has_more;
  };
  // Trace: the first page is cut by count at four records. Then r4 and r5 make 9 bytes, and adding
  // r6's 30 would pass 10. r6 alone is over the limit but is still returned, so no page is empty.
  // A limit of 1 gives r7. A limit of 50 is lowered to 4, but only r8 is left.
  const Step steps[] = {
      {std::nullopt, {"r0", "r1", "r2", "r3"}, true},  // count
      {std::nullopt, {"r4", "r5"}, true},              // 1 + 8 bytes; r6 would pass 10
      {std::nullopt, {"r6"}, true},                    // larger than a page on its own
      {"1", {"r7"}, true},                             // the caller's smaller page
      {"50", {"r8"}, false},                           // above the server's count: lowered
  };
  std::optional<std::string> cursor;
  for (const Step& step : steps) {
    const PullResult page = paged.pull("acct", cursor, step.limit);
    std::vector<std::string> ids;
    for (const auto& r : page.records) ids.push_back(r.record.id);
    EXPECT_EQ(ids, step.ids);
    EXPECT_EQ(page.has_more, step.has_more);
    // back() needs a non-empty page, which each step above has.
    EXPECT_EQ(page.cursor, std::to_string(page.records.back().seq));
    cursor = page.cursor;
  }
  // After the last record: no records, has_more false and the cursor unchanged.
  const PullResult after = paged.pull("acct", cursor);
  EXPECT_TRUE(after.records.empty());
  EXPECT_FALSE(after.has_more);
  EXPECT_EQ(after.cursor, cursor);

  // The 19-digit value is over the int64 range and is refused like zero, negatives and
  // non-numbers.
  for (const char* bad : {"0", "-1", "x", "", "1.5", "9999999999999999999"}) {
    try {
      paged.pull("acct", std::nullopt, std::string(bad));
      ADD_FAILURE() << "accepted the limit " << bad;
    } catch (const ApiError& e) {
      EXPECT_EQ(e.status(), 400);
      EXPECT_EQ(e.detail(), "Invalid limit: it must be a whole number from 1") << bad;
    }
  }
}

TEST_F(SyncServiceTest, AMalformedRecordRefusesTheWholePush) {
  struct Case {
    const char* field;
    json value;  // null here means: remove the field
    const char* detail;
  };
  // The ids of 201 characters and the ciphertext of 4 MiB plus one byte are over the size limits.
  // Details are checked as prefixes, so a case can give only the start of a message.
  const Case cases[] = {
      {"id", nullptr, "records[1].id is missing"},
      {"id", "", "records[1].id must be a non-empty string of at most 200 characters"},
      {"id", std::string(201, 'i'), "records[1].id must be a non-empty string"},
      {"id", 7, "records[1].id must be a non-empty string"},
      {"kind", "", "records[1].kind must be a non-empty string"},
      {"parent_id", 3, "records[1].parent_id must be null or a string"},
      {"ciphertext", std::string(4 * 1024 * 1024 + 1, 'c'), "records[1].ciphertext must be a string"},
      {"nonce", false, "records[1].nonce must be a string"},
      {"revision", "", "records[1].revision must be a non-empty string"},
      {"updated_at", json::array(), "records[1].updated_at must be a non-empty string"},
      // Only the form devices write compares correctly as text.
      {"updated_at", "9999", "records[1].updated_at must be an ISO 8601 UTC time such as 2026-01-31T09:05:00.000Z"},
      {"updated_at", "2026-01-01T00:00:00Z", "records[1].updated_at must be an ISO 8601 UTC time"},
      {"updated_at", "2026-01-01T00:00:00.000+00:00", "records[1].updated_at must be an ISO 8601 UTC time"},
      {"updated_at", "2026-01-01 00:00:00.000Z", "records[1].updated_at must be an ISO 8601 UTC time"},
      {"updated_at", "2026-02-30T00:00:00.000Z", "records[1].updated_at must be an ISO 8601 UTC time"},
      {"updated_at", "2026-01-01T24:00:00.000Z", "records[1].updated_at must be an ISO 8601 UTC time"},
      {"updated_at", "2026-01-01T00:00:00.000z", "records[1].updated_at must be an ISO 8601 UTC time"},
      {"deleted", "false", "records[1].deleted must be true or false"},
      {"deleted", nullptr, "records[1].deleted must be true or false"},
  };
  for (const Case& c : cases) {
    json bad = wire("bad");
    // A null value removes the field, so the deleted case with nullptr sends a record without
    // deleted.
    if (c.value.is_null()) {
      bad.erase(c.field);
    } else {
      bad[c.field] = c.value;
    }
    try {
      // The bad record is second, so its index in the detail is 1, and the valid first record
      // shows the all-or-nothing rule.
      push(json::array({wire("good"), bad}));
      ADD_FAILURE() << "accepted a bad " << c.field;
    } catch (const ApiError& e) {
      EXPECT_EQ(e.status(), 400);
      // rfind at position 0 returns 0 only when c.detail is a prefix of the message.
      EXPECT_EQ(e.detail().rfind(c.detail, 0), 0u) << e.detail();
    }
  }
  EXPECT_TRUE(sync_.pull("acct", std::nullopt).records.empty()) << "the good record must not be stored either";
}

TEST_F(SyncServiceTest, RefusesBodiesWithoutARecordList) {
  const struct {
    std::string body;
    std::string detail;
  } cases[] = {
      {"", "Malformed JSON body"},
      {R"({"records":[)", "Malformed JSON body"},
      {"{\"records\":[],\"x\":\"\xff\"}", "Malformed JSON body"},  // not UTF-8
      {"[]", "Request body must be a JSON object"},
      {"{}", "records is missing (it must be a list of records)"},
      {R"({"records":"x"})", "records must be a list of records"},
      {R"({"records":[1]})", "records[0] must be an object"},
  };
  for (const auto& c : cases) {
    try {
      sync_.push("acct", c.body);
      ADD_FAILURE() << "accepted " << c.body;
    } catch (const ApiError& e) {
      EXPECT_EQ(e.status(), 400) << c.body;
      EXPECT_EQ(e.detail(), c.detail) << c.body;
    }
  }
}

TEST_F(SyncServiceTest, AbsentParentIdIsNullAndUnknownFieldsAreDropped) {
  json r = wire("a");
  r.erase("parent_id");
  r["extra"] = "ignored";
  push(json::array({r}));
  const PullResult pulled = sync_.pull("acct", std::nullopt);
  ASSERT_EQ(pulled.records.size(), 1u);
  // A missing parent_id is stored as nullopt, and the unknown "extra" field does not make the push
  // fail.
  EXPECT_EQ(pulled.records[0].record.parent_id, std::nullopt);
}

TEST_F(SyncServiceTest, EscapedStringsAreStoredAsTheBytesTheyStandFor) {
  sync_.push("acct", R"({"records":[{"id":"a\u0000b\"\\","kind":"k\u00e9","parent_id":"\ud83d\ude00",)"
                     R"("ciphertext":"c\/d","nonce":"n","revision":"r","updated_at":"2026-01-01T00:00:00.000Z",)"
                     R"("deleted":false}]})");
  const PullResult pulled = sync_.pull("acct", std::nullopt);
  ASSERT_EQ(pulled.records.size(), 1u);
  const WireRecord& r = pulled.records[0].record;
  // The length 5 is given because the literal holds a zero byte, which would otherwise end the
  // string.
  EXPECT_EQ(r.id, std::string("a\0b\"\\", 5));
  EXPECT_EQ(r.kind, "k\xc3\xa9");
  EXPECT_EQ(r.parent_id, "\xf0\x9f\x98\x80");
  EXPECT_EQ(r.ciphertext, "c/d");
}

TEST_F(SyncServiceTest, ATimeAheadOfTheServersClockCannotPinARecord) {
  // The clock stands at 2027-01-15T08:00:00.000Z; two minutes ahead are allowed.
  push(json::array({wire("x", "2027-01-15T08:02:00.000Z")}));
  const char* ahead = "records[1].updated_at is ahead of the server's clock; check this device's date and time";
  // One millisecond past the allowance, ten minutes ahead and the far future are each refused.
  for (const char* time : {"2027-01-15T08:02:00.001Z", "2027-01-15T08:10:00.000Z", "9999-12-31T23:59:59.999Z"}) {
    json tombstone = wire("x", time);
    tombstone["deleted"] = true;
    try {
      // The valid y comes first and the tombstone is at index 1, so the refused push would also
      // have stored y.
      push(json::array({wire("y"), tombstone}));
      ADD_FAILURE() << "accepted " << time;
    } catch (const ApiError& e) {
      EXPECT_EQ(e.status(), 400);
      EXPECT_EQ(e.detail(), ahead);
    }
  }
  const PullResult kept = sync_.pull("acct", std::nullopt);
  ASSERT_EQ(kept.records.size(), 1u) << "nothing of a refused push is stored";
  EXPECT_FALSE(kept.records[0].record.deleted);
  // A later edit wins as usual.
  clock_.advance(3 * 60 * 1000);
  json later = wire("x", "2027-01-15T08:03:00.000Z");
  later["ciphertext"] = "later";
  push(json::array({later}));
  EXPECT_EQ(sync_.pull("acct", std::nullopt).records[0].record.ciphertext, "later");
}

TEST_F(SyncServiceTest, APushBeyondTheQuotaIsRefusedWith413AndNothingOfItStays) {
  // A 2 MiB quota with the default paging, on the same storage as sync_.
  SyncService small(storage_, clock_, PullPaging{}, PushLimits{.account_quota_bytes = 2 * 1024 * 1024});
  const auto push_to = [&](json records) {
    return small.push("acct", json{{"records", std::move(records)}}.dump());
  };
  json big = wire("big");
  big["ciphertext"] = std::string(1024 * 1024, 'c');
  push_to(json::array({big}));
  json second = wire("second");
  second["ciphertext"] = std::string(1024 * 1024 + 1, 'c');
  try {
    // 1048576 + 1 + 1048577 = 2097154 bytes of ciphertext, two bytes over 2097152.
    push_to(json::array({wire("small"), second}));
    ADD_FAILURE() << "over the quota";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status(), 413);
    EXPECT_EQ(e.detail(), "Storage quota exceeded: an account keeps at most 2 MiB of encrypted data");
  }
  // Only "big" remains; sync_ reads the same storage as small.
  EXPECT_EQ(sync_.pull("acct", std::nullopt).records.size(), 1u);
  // 1048576 + 1 + 1048575 = 2097152, exactly the quota, and it is accepted; counting nonces as
  // well would pass it, so the quota counts ciphertext bytes.
  second["ciphertext"] = std::string(1024 * 1024 - 1, 'c');
  EXPECT_EQ(push_to(json::array({wire("small"), second})).size(), 2u) << "exactly at the quota";
}

}  // namespace
}  // namespace wendrix::server
