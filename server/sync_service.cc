/*
 * Runs sync for one account on top of ServerStorage. Push parses the JSON body and refuses any
 * record dated beyond the server clock plus the allowed lead. It then hands the batch and the
 * quota to storage and turns an over-quota outcome into a 413. Pull turns the optional cursor and
 * limit texts into numbers with parse_cursor, resets a cursor above the storage's latest sequence
 * number to 0, and asks storage for one page. Nothing is kept between calls except the references
 * and limits given at construction.
 */
#include "server/sync_service.h"

#include <algorithm>

#include "server/api_error.h"

namespace wendrix::server {

std::optional<std::int64_t> parse_cursor(std::string_view cursor) {
  // 18 digits always fit in an int64.
  if (cursor.empty() || cursor.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : cursor) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

SyncService::SyncService(ServerStorage& storage, const Clock& clock, PullPaging paging, PushLimits limits)
    : storage_(storage), clock_(clock), paging_(paging), limits_(limits) {}

std::vector<RecordKey> SyncService::push(std::string_view account_id, std::string body) {
  const std::vector<WireRecord> records = parse_push_body(std::move(body));
  // An empty push reads neither the clock nor the storage.
  if (records.empty()) return {};
  const std::int64_t now = clock_.now_ms();
  // Both in the wire form, so they compare as text.
  const std::string latest_allowed = iso_time(now + limits_.max_clock_lead_ms);
  for (std::size_t i = 0; i < records.size(); ++i) {
    // With the clock at 10:00:00.000Z and a two-minute lead, 10:02:00.000Z passes and
    // 10:02:00.001Z is refused; only the first record that is too far ahead is named.
    if (records[i].updated_at > latest_allowed) {
      throw ApiError(400, "records[" + std::to_string(i) +
                              "].updated_at is ahead of the server's clock; check this device's date and time");
    }
  }
  PushOutcome outcome = storage_.push_records(account_id, records, iso_time(now), limits_.account_quota_bytes);
  if (outcome.over_quota) {
    constexpr std::int64_t kMiB = 1024 * 1024;
    const std::int64_t quota = limits_.account_quota_bytes;
    // The default 1 GiB quota reads "1024 MiB"; a quota of 1000000 is not a whole number of MiB
    // and reads "1000000 bytes".
    const std::string limit = quota % kMiB == 0 ? std::to_string(quota / kMiB) + " MiB" : std::to_string(quota) + " bytes";
    throw ApiError(413, "Storage quota exceeded: an account keeps at most " + limit + " of encrypted data");
  }
  return std::move(outcome.accepted);
}

PullResult SyncService::pull(std::string_view account_id, const std::optional<std::string>& since,
                             const std::optional<std::string>& limit) {
  PageLimit page{paging_.max_records, paging_.max_bytes};
  if (limit) {
    // Same text rule as a cursor; 0 would never move the cursor.
    const auto parsed = parse_cursor(*limit);
    if (!parsed || *parsed < 1) throw ApiError(400, "Invalid limit: it must be a whole number from 1");
    // A limit of "5000" against the default 1000 stays at 1000; the byte cap in page is not
    // touched.
    page.max_records = std::min(page.max_records, static_cast<std::size_t>(*parsed));
  }
  std::int64_t after = 0;
  if (since) {
    const auto parsed = parse_cursor(*since);
    if (!parsed) throw ApiError(400, "Invalid cursor");
    after = *parsed;
    if (after > storage_.latest_seq()) after = 0;  // not a cursor of this server
  }
  RecordPage found = storage_.records_page(account_id, after, page);
  PullResult result;
  result.records = std::move(found.records);
  result.has_more = found.has_more;
  // With an empty page the cursor repeats `after`, so a foreign cursor that was reset is answered
  // as "0".
  result.cursor = std::to_string(result.records.empty() ? after : result.records.back().seq);
  return result;
}

}  // namespace wendrix::server
