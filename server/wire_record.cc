#include "server/wire_record.h"

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "server/api_error.h"
#include "server/json_writer.h"

namespace wendrix::server {
namespace {

using nlohmann::json;

[[noreturn]] void refuse(std::size_t index, const char* field, const std::string& problem) {
  throw ApiError(400, "records[" + std::to_string(index) + "]." + field + " " + problem);
}

// Moves the string member `field` out of `object`. `allow_empty` false requires at least one
// character.
std::string take_string(json& object, std::size_t index, const char* field, std::size_t max_length,
                        bool allow_empty) {
  const auto it = object.find(field);
  const std::string expectation = std::string("must be a") + (allow_empty ? "" : " non-empty") +
                                  " string of at most " + std::to_string(max_length) + " characters";
  if (it == object.end()) refuse(index, field, "is missing (it " + expectation + ")");
  if (!it->is_string()) refuse(index, field, expectation);
  auto& text = it->get_ref<std::string&>();
  if ((!allow_empty && text.empty()) || text.size() > max_length) refuse(index, field, expectation);
  return std::move(text);
}

// The form devices write (clock.h's iso_time): only times in it compare correctly as text.
bool is_wire_time(std::string_view text) {
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.dddZ";
  if (text.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return false;
  }
  return parse_iso_time(text).has_value();
}

WireRecord take_record(json& item, std::size_t index) {
  if (!item.is_object()) {
    throw ApiError(400, "records[" + std::to_string(index) + "] must be an object");
  }
  WireRecord r;
  r.id = take_string(item, index, "id", kMaxIdLength, false);
  r.kind = take_string(item, index, "kind", kMaxKindLength, false);
  if (const auto it = item.find("parent_id"); it != item.end() && !it->is_null()) {
    if (!it->is_string() || it->get_ref<const std::string&>().size() > kMaxIdLength) {
      refuse(index, "parent_id",
             "must be null or a string of at most " + std::to_string(kMaxIdLength) + " characters");
    }
    r.parent_id = std::move(it->get_ref<std::string&>());
  }
  r.ciphertext = take_string(item, index, "ciphertext", kMaxCiphertextLength, true);
  r.nonce = take_string(item, index, "nonce", kMaxNonceLength, true);
  r.revision = take_string(item, index, "revision", kMaxRevisionLength, false);
  r.updated_at = take_string(item, index, "updated_at", kMaxUpdatedAtLength, false);
  if (!is_wire_time(r.updated_at)) {
    refuse(index, "updated_at", "must be an ISO 8601 UTC time such as 2026-01-31T09:05:00.000Z");
  }
  const auto deleted = item.find("deleted");
  if (deleted == item.end() || !deleted->is_boolean()) refuse(index, "deleted", "must be true or false");
  r.deleted = deleted->get<bool>();
  return r;
}

void append_record(std::string& out, const StoredRecord& stored) {
  const WireRecord& r = stored.record;
  out += "{\"id\":";
  append_json_string(out, r.id);
  out += ",\"kind\":";
  append_json_string(out, r.kind);
  out += ",\"parent_id\":";
  if (r.parent_id) {
    append_json_string(out, *r.parent_id);
  } else {
    out += "null";
  }
  out += ",\"ciphertext\":";
  append_json_string(out, r.ciphertext);
  out += ",\"nonce\":";
  append_json_string(out, r.nonce);
  out += ",\"revision\":";
  append_json_string(out, r.revision);
  out += ",\"updated_at\":";
  append_json_string(out, r.updated_at);
  out += r.deleted ? ",\"deleted\":true" : ",\"deleted\":false";
  out += ",\"server_updated_at\":";
  append_json_string(out, stored.server_updated_at);
  out += '}';
}

}  // namespace

std::vector<WireRecord> parse_push_body(json& body) {
  if (!body.is_object()) throw ApiError(400, "Request body must be a JSON object");
  const auto records = body.find("records");
  if (records == body.end()) throw ApiError(400, "records is missing (it must be a list of records)");
  if (!records->is_array()) throw ApiError(400, "records must be a list of records");
  std::vector<WireRecord> out;
  out.reserve(records->size());
  for (std::size_t i = 0; i < records->size(); ++i) out.push_back(take_record((*records)[i], i));
  return out;
}

std::string accepted_response_json(const std::vector<RecordKey>& accepted) {
  std::string out = "{\"accepted\":[";
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"kind\":";
    append_json_string(out, accepted[i].kind);
    out += ",\"id\":";
    append_json_string(out, accepted[i].id);
    out += '}';
  }
  out += "]}";
  return out;
}

std::string pull_response_json(const std::vector<StoredRecord>& records, const std::string& cursor,
                               bool has_more) {
  std::size_t size = 48 + cursor.size();
  for (const StoredRecord& s : records) {
    size += 160 + s.record.id.size() + s.record.kind.size() + s.record.ciphertext.size() +
            s.record.nonce.size() + s.record.revision.size() + s.record.updated_at.size() +
            (s.record.parent_id ? s.record.parent_id->size() : 0);
  }
  std::string out;
  out.reserve(size);
  out += "{\"records\":[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out += ',';
    append_record(out, records[i]);
  }
  out += "],\"cursor\":";
  append_json_string(out, cursor);
  out += has_more ? ",\"has_more\":true}" : ",\"has_more\":false}";
  return out;
}

}  // namespace wendrix::server
