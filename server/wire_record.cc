/*
 * Converts between the sync wire format and WireRecord values. parse_push_body parses a push body
 * with simdjson and checks each element of its records list field by field. It reports the first
 * problem as a 400 that names the record's position and field. The two response builders write
 * JSON by hand, with append_json_string for every string. One writes the accepted list after a
 * push, the other a page of stored records with its cursor and has_more flag for a pull.
 */
#include "server/wire_record.h"

#include <simdjson.h>

#include "core/clock.h"
#include "server/api_error.h"
#include "server/json_writer.h"

namespace wendrix::server {
namespace {

using simdjson::dom::element;
using simdjson::dom::object;

// Messages take the form "records[2].kind must be ...", with the index counting from zero.
[[noreturn]] void refuse(std::size_t index, const char* field, const std::string& problem) {
  throw ApiError(400, "records[" + std::to_string(index) + "]." + field + " " + problem);
}

// E.g. max 64 with allow_empty false gives "must be a non-empty string of at most 64 characters".
std::string expectation(std::size_t max_length, bool allow_empty) {
  return std::string("must be a") + (allow_empty ? "" : " non-empty") + " string of at most " +
         std::to_string(max_length) + " characters";
}

// The string member `field` of `record`. `allow_empty` false requires at least one character.
std::string take_string(object record, std::size_t index, const char* field, std::size_t max_length,
                        bool allow_empty) {
  element value;
  // A missing member and a wrong-typed one give different messages, both ending with what is
  // expected.
  if (record[field].get(value) != simdjson::SUCCESS) {
    refuse(index, field, "is missing (it " + expectation(max_length, allow_empty) + ")");
  }
  std::string_view text;
  // The limit is compared with text.size(), the byte length of the UTF-8 text.
  if (value.get(text) != simdjson::SUCCESS || (!allow_empty && text.empty()) || text.size() > max_length) {
    refuse(index, field, expectation(max_length, allow_empty));
  }
  return std::string(text);
}

// The form devices write (clock.h's iso_time): only times in it compare correctly as text.
bool is_wire_time(std::string_view text) {
  // 'd' marks a digit position and every other character must match exactly, so only millisecond
  // precision with a Z suffix passes.
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.dddZ";
  if (text.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return false;
  }
  // The shape test alone would accept a month 13 or an hour 25, so parse_iso_time must accept the
  // text as well.
  return parse_iso_time(text).has_value();
}

WireRecord take_record(element item, std::size_t index) {
  object record;
  if (item.get(record) != simdjson::SUCCESS) {
    throw ApiError(400, "records[" + std::to_string(index) + "] must be an object");
  }
  WireRecord r;
  r.id = take_string(record, index, "id", kMaxIdLength, false);
  r.kind = take_string(record, index, "kind", kMaxKindLength, false);
  // An absent or null parent_id leaves the field unset; an empty string is kept as a present but
  // empty parent.
  if (element parent; record["parent_id"].get(parent) == simdjson::SUCCESS && !parent.is_null()) {
    std::string_view text;
    if (parent.get(text) != simdjson::SUCCESS || text.size() > kMaxIdLength) {
      refuse(index, "parent_id",
             "must be null or a string of at most " + std::to_string(kMaxIdLength) + " characters");
    }
    r.parent_id = std::string(text);
  }
  // ciphertext and nonce may be empty; id, kind, revision and updated_at may not.
  r.ciphertext = take_string(record, index, "ciphertext", kMaxCiphertextLength, true);
  r.nonce = take_string(record, index, "nonce", kMaxNonceLength, true);
  r.revision = take_string(record, index, "revision", kMaxRevisionLength, false);
  r.updated_at = take_string(record, index, "updated_at", kMaxUpdatedAtLength, false);
  if (!is_wire_time(r.updated_at)) {
    refuse(index, "updated_at", "must be an ISO 8601 UTC time such as 2026-01-31T09:05:00.000Z");
  }
  bool deleted = false;
  // deleted is required and must be a JSON boolean; 0 or "false" is refused.
  if (record["deleted"].get(deleted) != simdjson::SUCCESS) refuse(index, "deleted", "must be true or false");
  r.deleted = deleted;
  return r;
}

// Writes the fields in a fixed order, adds server_updated_at from the stored record, and writes
// parent_id as null when it is unset.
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

std::vector<WireRecord> parse_push_body(std::string body) {
  // The parser reads a few bytes past the end of the text; room for them saves a copy.
  body.reserve(body.size() + simdjson::SIMDJSON_PADDING);
  simdjson::dom::parser parser;
  element root;
  // The false argument tells simdjson not to copy the input into a padded buffer, relying on the
  // capacity reserved above.
  if (parser.parse(body.data(), body.size(), false).get(root) != simdjson::SUCCESS) {
    throw ApiError(400, "Malformed JSON body");
  }
  object top;
  if (root.get(top) != simdjson::SUCCESS) throw ApiError(400, "Request body must be a JSON object");
  element records;
  if (top["records"].get(records) != simdjson::SUCCESS) {
    throw ApiError(400, "records is missing (it must be a list of records)");
  }
  simdjson::dom::array list;
  if (records.get(list) != simdjson::SUCCESS) throw ApiError(400, "records must be a list of records");
  std::string().swap(body);  // the parser holds its own copy of every string
  std::vector<WireRecord> out;
  // Records are checked in order, and the first bad one aborts the whole push, so no partial list
  // is returned.
  out.reserve(list.size());
  std::size_t index = 0;
  for (const element item : list) out.push_back(take_record(item, index++));
  return out;
}

// E.g. one key with kind "note" and id "a1" gives {"accepted":[{"kind":"note","id":"a1"}]}.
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
  // The reservation is an estimate: 48 bytes for the wrapper and 160 per record for keys and
  // punctuation, plus the raw field lengths. Escaping can make the text longer, and then the
  // string simply grows. E.g. one record whose fields total 100 bytes, with a 20-byte cursor,
  // reserves 68 + 260 = 328 bytes.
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
