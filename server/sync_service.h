// Push and pull of sealed records for one account at a time.
//
// Cursor: the decimal text of a server sequence number. A pull answers the account's
// records with a higher sequence number, in sequence order, and as cursor the sequence
// number of the last one, or the cursor it was given ("0" without one) when there is
// nothing new. Clients treat it as opaque. A cursor above every sequence number this
// server has issued cannot come from it (a replaced database, another server): the pull
// then answers everything, so the device catches up instead of silently missing records.
//
// Pages: a pull answers at most a page of records (a count, which the caller may lower,
// and a total of ciphertext) and says whether more follow; the cursor is then that of the
// page's last record, so a client that ignores `has_more` still catches up over several
// pulls.
// Thread-safe: all state lives in the storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


#include "core/clock.h"
#include "server/server_storage.h"

namespace wendrix::server {

struct PullResult {
  std::vector<StoredRecord> records;
  std::string cursor;
  bool has_more = false;
};

// The most a pull answers at once.
struct PullPaging {
  std::size_t max_records = 1000;
  std::size_t max_bytes = 8 * 1024 * 1024;  // of ciphertext; one record may pass it alone
};

// What a push may do.
struct PushLimits {
  // `updated_at` may run this far ahead of the server's clock; a record further ahead is
  // refused (400, naming it), since it would win against every later edit until then.
  std::int64_t max_clock_lead_ms = 2 * 60 * 1000;
  // Ciphertext bytes an account may keep; a push that would go beyond is refused whole (413).
  std::int64_t account_quota_bytes = std::int64_t{1024} * 1024 * 1024;
};

// The sequence number a cursor stands for; std::nullopt unless it is 1 to 18 decimal digits.
std::optional<std::int64_t> parse_cursor(std::string_view cursor);

class SyncService {
 public:
  SyncService(ServerStorage& storage, const Clock& clock, PullPaging paging = {}, PushLimits limits = {});

  // Validates every record of the push body, then stores them under the acceptance rule in
  // one transaction. Throws ApiError(400) naming the first malformed record or one dated
  // too far ahead, or ApiError(413) when the account's quota would be exceeded; nothing is
  // stored then. `body` is the push's JSON text (parse_push_body's errors apply).
  std::vector<RecordKey> push(std::string_view account_id, std::string body);

  // `limit` lowers the page's record count (values above the server's count are lowered to
  // it). Throws ApiError(400) for a malformed cursor or limit.
  PullResult pull(std::string_view account_id, const std::optional<std::string>& since,
                  const std::optional<std::string>& limit = std::nullopt);

 private:
  ServerStorage& storage_;
  const Clock& clock_;
  PullPaging paging_;
  PushLimits limits_;
};

}  // namespace wendrix::server
