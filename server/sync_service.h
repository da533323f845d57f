// Push and pull of sealed records for one account at a time.
//
// Cursor: the decimal text of a server sequence number. A pull answers the account's
// records with a higher sequence number, in sequence order, and as cursor the sequence
// number of the last one, or the cursor it was given ("0" without one) when there is
// nothing new. Clients treat it as opaque. A cursor above every sequence number this
// server has issued cannot come from it (a replaced database, another server): the pull
// then answers everything, so the device catches up instead of silently missing records.
// Thread-safe: all state lives in the storage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/clock.h"
#include "server/server_storage.h"

namespace wendrix::server {

struct PullResult {
  std::vector<StoredRecord> records;
  std::string cursor;
};

// The sequence number a cursor stands for; std::nullopt unless it is 1 to 18 decimal digits.
std::optional<std::int64_t> parse_cursor(std::string_view cursor);

class SyncService {
 public:
  SyncService(ServerStorage& storage, const Clock& clock);

  // Validates every record of the push body, then stores them under the acceptance rule in
  // one transaction. Throws ApiError(400) naming the first malformed record, in which case
  // nothing is stored. Strings are moved out of `body`.
  std::vector<RecordKey> push(std::string_view account_id, nlohmann::json& body);

  // Throws ApiError(400) for a malformed cursor.
  PullResult pull(std::string_view account_id, const std::optional<std::string>& since);

 private:
  ServerStorage& storage_;
  const Clock& clock_;
};

}  // namespace wendrix::server
