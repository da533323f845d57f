// Wire records: the sealed rows devices push and pull. The server stores them as received
// and never looks inside `ciphertext`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wendrix::server {

// Field limits. A record breaking one is refused (400) together with its whole push.
constexpr std::size_t kMaxIdLength = 200;          // id, parent_id
constexpr std::size_t kMaxKindLength = 100;
constexpr std::size_t kMaxRevisionLength = 200;
constexpr std::size_t kMaxUpdatedAtLength = 64;
constexpr std::size_t kMaxNonceLength = 200;
constexpr std::size_t kMaxCiphertextLength = 4 * 1024 * 1024;

struct WireRecord {
  std::string id;
  std::string kind;
  std::optional<std::string> parent_id;  // null stays null
  std::string ciphertext;
  std::string nonce;
  std::string revision;
  std::string updated_at;  // the device's write time, "YYYY-MM-DDTHH:MM:SS.mmmZ"; compared as text
  bool deleted = false;
};

// A record as kept by the server: the pushed fields plus when the server took this version
// and its place in the account's change sequence.
struct StoredRecord {
  WireRecord record;
  std::string server_updated_at;
  std::int64_t seq = 0;
};

struct RecordKey {
  std::string kind;
  std::string id;
  friend bool operator==(const RecordKey&, const RecordKey&) = default;
};

// Reads the "records" member of a push body's JSON text, which it frees once parsed. Throws
// ApiError(400) for text that is not a JSON object ("Malformed JSON body", "Request body must
// be a JSON object") or naming the first problem ("records[3].id must be a non-empty string of
// at most 200 characters"). Unknown members of a record are ignored; an absent parent_id counts
// as null; of repeated members the first counts.
std::vector<WireRecord> parse_push_body(std::string body);

// {"accepted":[{"kind":…,"id":…},…]}
std::string accepted_response_json(const std::vector<RecordKey>& accepted);

// {"records":[wire record + "server_updated_at",…],"cursor":"…","has_more":…}; fields in
// wire order.
std::string pull_response_json(const std::vector<StoredRecord>& records, const std::string& cursor,
                               bool has_more = false);

}  // namespace wendrix::server
