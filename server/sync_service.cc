#include "server/sync_service.h"

#include <nlohmann/json.hpp>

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

SyncService::SyncService(ServerStorage& storage, const Clock& clock) : storage_(storage), clock_(clock) {}

std::vector<RecordKey> SyncService::push(std::string_view account_id, nlohmann::json& body) {
  const std::vector<WireRecord> records = parse_push_body(body);
  if (records.empty()) return {};
  return storage_.push_records(account_id, records, iso_time(clock_.now_ms()));
}

PullResult SyncService::pull(std::string_view account_id, const std::optional<std::string>& since) {
  std::int64_t after = 0;
  if (since) {
    const auto parsed = parse_cursor(*since);
    if (!parsed) throw ApiError(400, "Invalid cursor");
    after = *parsed;
    if (after > storage_.latest_seq()) after = 0;  // not a cursor of this server
  }
  PullResult result;
  result.records = storage_.records_after(account_id, after);
  result.cursor = std::to_string(result.records.empty() ? after : result.records.back().seq);
  return result;
}

}  // namespace wendrix::server
