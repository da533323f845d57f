/*
 * Builds and reads the JSON payloads of folders, notes, task sections, tasks, OTP accounts and
 * clipboard entries. Builders use nlohmann's ordered_json, so keys come out in the order they are
 * set. note_payload splices the document text in rather than embedding a parsed value.
 * PayloadReader parses with its one DOM parser, so a parsed object is valid only until that reader
 * parses again. Each reader copies the values it keeps and takes id, parent, deleted flag and
 * timestamp from the Record row. Notes instead go through a per-thread on-demand parser, which
 * takes the document as raw text.
 */
#include "core/record_codec.h"

#include <cstring>
#include <stdexcept>

namespace wendrix {
namespace {

using simdjson::dom::element;
using simdjson::dom::object;

// A missing key or a non-string value yields the fallback, which defaults to empty.
std::string string_or(object obj, const char* key, std::string fallback = {}) {
  std::string_view v;
  if (obj[key].get(v) == simdjson::SUCCESS) return std::string(v);
  return fallback;
}

// Declared only: the string, bool and double specialisations below exist, and any other T fails at
// link time. Each gives the value, null for an explicit JSON null, or absent for a missing key or
// wrong type.
template <class T>
Field<T> field(object obj, const char* key);

template <>
Field<std::string> field(object obj, const char* key) {
  element e;
  if (obj[key].get(e) != simdjson::SUCCESS) return Field<std::string>::absent();
  std::string_view v;
  if (e.get(v) == simdjson::SUCCESS) return Field<std::string>::of(std::string(v));
  return e.is_null() ? Field<std::string>::null() : Field<std::string>::absent();
}

template <>
Field<bool> field(object obj, const char* key) {
  element e;
  if (obj[key].get(e) != simdjson::SUCCESS) return Field<bool>::absent();
  bool v;
  if (e.get(v) == simdjson::SUCCESS) return Field<bool>::of(v);
  return e.is_null() ? Field<bool>::null() : Field<bool>::absent();
}

template <>
Field<double> field(object obj, const char* key) {
  element e;
  if (obj[key].get(e) != simdjson::SUCCESS) return Field<double>::absent();
  double v;
  if (e.get(v) == simdjson::SUCCESS) return Field<double>::of(v);
  return e.is_null() ? Field<double>::null() : Field<double>::absent();
}

// REQUIRES: `json` is valid JSON. Removes the whitespace outside strings.
std::string without_whitespace(std::string_view json) {
  // Minified JSON is never longer than its input, so a buffer of the input's size is enough.
  std::string out(json.size(), '\0');
  std::size_t length = 0;
  if (simdjson::minify(json.data(), json.size(), out.data(), length) != simdjson::SUCCESS) {
    throw std::invalid_argument("The note document is not valid JSON");
  }
  out.resize(length);
  return out;
}

}  // namespace

// Objects and arrays are opened so that their whole span is returned; for a scalar the current
// token is enough.
simdjson::error_code raw_json_of(simdjson::ondemand::value value, std::string_view& out) {
  simdjson::ondemand::json_type type;
  if (auto error = value.type().get(type)) return error;
  if (type == simdjson::ondemand::json_type::object) {
    simdjson::ondemand::object inner;
    if (auto error = value.get_object().get(inner)) return error;
    return inner.raw_json().get(out);
  }
  if (type == simdjson::ondemand::json_type::array) {
    simdjson::ondemand::array inner;
    if (auto error = value.get_array().get(inner)) return error;
    return inner.raw_json().get(out);
  }
  out = value.raw_json_token();
  return simdjson::SUCCESS;
}

nlohmann::ordered_json json_number(double value) {
  constexpr double kExact = 9007199254740992.0;  // 2^53: integers up to here are exact
  // Example: 3.0 becomes the integer 3 and prints as "3"; 2.5 and 2^53 itself stay doubles.
  if (value == static_cast<double>(static_cast<std::int64_t>(value)) && value > -kExact && value < kExact) {
    return static_cast<std::int64_t>(value);
  }
  return value;
}

std::string folder_payload(const std::string& name) {
  nlohmann::ordered_json p;
  p["name"] = name;
  return p.dump();
}

std::string note_payload(const std::string& title, const std::optional<std::string>& note_type,
                         std::string_view document_json) {
  nlohmann::ordered_json p;
  p["title"] = title;
  if (note_type) p["noteType"] = *note_type;
  // The document is spliced in as text so that it is never re-parsed here.
  std::string out = p.dump();
  // The dump always ends with "}", and "title" is always present, so the comma appended next
  // follows a member.
  out.pop_back();
  out += ",\"document\":";
  out += document_json;
  out += '}';
  return out;
}

std::string section_payload(const std::string& name, double order) {
  nlohmann::ordered_json p;
  p["name"] = name;
  p["order"] = json_number(order);
  return p.dump();
}

std::string otp_payload(const std::string& issuer, const std::string& label, const std::string& secret) {
  nlohmann::ordered_json p;
  p["issuer"] = issuer;
  p["label"] = label;
  p["secret"] = secret;
  return p.dump();
}

std::optional<object> PayloadReader::parse(std::string_view plaintext) {
  object obj;
  // Invalid JSON and any valid JSON that is not an object both give std::nullopt.
  if (parser_.parse(plaintext.data(), plaintext.size()).get(obj) != simdjson::SUCCESS) return std::nullopt;
  return obj;
}

std::optional<Folder> PayloadReader::folder(const Record& row, std::string_view plaintext) {
  auto obj = parse(plaintext);
  if (!obj) return std::nullopt;
  return Folder{row.id, row.parent_id, row.deleted, row.client_updated_at, string_or(*obj, "name")};
}

// The document is taken as its span of the payload's text: no tree is built
// and nothing is printed again, so a large document costs a scan. A payload
// read from the database is checked whole first, as every payload is.
std::optional<Note> PayloadReader::note(const Record& row, std::string_view plaintext, bool checked) {
  // On-demand iteration checks only what it visits, so an unchecked payload is first validated
  // whole with the DOM parser.
  if (!checked && !parse(plaintext)) return std::nullopt;
  thread_local simdjson::ondemand::parser ondemand;
  thread_local simdjson::padded_string padded;
  // The buffer is replaced when too small or when much larger than needed. Example: for 1000
  // bytes, a 6000-byte buffer (at most 2*1000+4096) is reused and a 7000-byte one is replaced.
  if (padded.size() < plaintext.size() || padded.size() > 2 * plaintext.size() + 4096) {
    padded = simdjson::padded_string(plaintext.size());
  }
  std::memcpy(padded.data(), plaintext.data(), plaintext.size());
  // The capacity counts the padding that padded_string allocates past its size, which on-demand
  // parsing needs.
  const simdjson::padded_string_view view(padded.data(), plaintext.size(), padded.size() + simdjson::SIMDJSON_PADDING);
  simdjson::ondemand::document doc;
  simdjson::ondemand::object obj;
  // An error while iterating, or a root that is not an object, gives std::nullopt.
  if (ondemand.iterate(view).get(doc) || doc.get_object().get(obj)) return std::nullopt;
  Note n{row.id, row.parent_id, row.deleted, row.client_updated_at, {}, std::nullopt, {}};
  bool seen_title = false;
  bool seen_type = false;
  bool seen_document = false;
  for (auto member : obj) {
    std::string_view key;
    simdjson::ondemand::value value;
    if (member.unescaped_key().get(key) || member.value().get(value)) return std::nullopt;
    std::string_view text;
    // The first of repeated keys counts, as for the other kinds' readers.
    if (key == "title" && !seen_title) {
      seen_title = true;
      // A title that is not a string leaves the title empty while still counting as seen.
      if (value.get_string().get(text) == simdjson::SUCCESS) n.title = std::string(text);
    } else if (key == "noteType" && !seen_type) {
      seen_type = true;
      if (value.get_string().get(text) == simdjson::SUCCESS) n.note_type = std::string(text);
    } else if (key == "document" && !seen_document) {
      seen_document = true;
      if (raw_json_of(value, text)) return std::nullopt;
      // A checked payload's document already has no whitespace outside strings; an unchecked one
      // is minified here.
      n.document = checked ? std::string(text) : without_whitespace(text);
    }
  }
  // Without a document, a "drawing" note gets an empty drawing; any other type, or none, gets an
  // empty rich-text document.
  if (!seen_document) n.document = n.note_type == "drawing" ? kEmptyDrawingDocument : kEmptyRichTextDocument;
  return n;
}

std::optional<TaskSection> PayloadReader::section(const Record& row, std::string_view plaintext) {
  auto obj = parse(plaintext);
  if (!obj) return std::nullopt;
  // The order stays 0 when "order" is missing or not a number.
  TaskSection s{row.id, row.deleted, row.client_updated_at, string_or(*obj, "name"), 0};
  double order;
  if ((*obj)["order"].get(order) == simdjson::SUCCESS) s.order = order;
  return s;
}

std::optional<Task> PayloadReader::task(const Record& row, std::string_view plaintext) {
  auto obj = parse(plaintext);
  if (!obj) return std::nullopt;
  Task t;
  t.id = row.id;
  t.section_id = row.parent_id;
  t.deleted = row.deleted;
  t.updated_at = row.client_updated_at;
  t.title = field<std::string>(*obj, "title");
  t.completed = field<bool>(*obj, "completed");
  t.status = field<std::string>(*obj, "status");
  t.order = field<double>(*obj, "order");
  t.parent_task_id = field<std::string>(*obj, "parentTaskId");
  t.scheduled_start = field<std::string>(*obj, "scheduledStart");
  t.scheduled_end = field<std::string>(*obj, "scheduledEnd");
  t.scheduled_has_time = field<bool>(*obj, "scheduledHasTime");
  t.description = field<std::string>(*obj, "description");
  return t;
}

std::optional<OtpAccount> PayloadReader::otp_account(const Record& row, std::string_view plaintext) {
  auto obj = parse(plaintext);
  if (!obj) return std::nullopt;
  return OtpAccount{row.id, row.deleted, row.client_updated_at, string_or(*obj, "issuer"), string_or(*obj, "label"),
                    string_or(*obj, "secret")};
}

std::optional<std::string> PayloadReader::clipboard_text(std::string_view plaintext) {
  auto obj = parse(plaintext);
  if (!obj) return std::nullopt;
  std::string_view text;
  // Unlike the other readers, a missing or non-string "text" makes the whole entry unreadable.
  if ((*obj)["text"].get(text) != simdjson::SUCCESS) return std::nullopt;
  return std::string(text);
}

JsonDocument JsonDocument::check(std::string_view text) {
  // Validation comes first, so minify runs only on text already known to be one JSON value.
  if (!is_json_text(text)) throw std::invalid_argument("The note document is not valid JSON");
  // Only whitespace outside strings goes; the tokens stay as they were written.
  return JsonDocument(without_whitespace(text));
}

bool is_json_text(std::string_view text) {
  // A fresh parser per call: nothing is shared between calls or threads.
  simdjson::dom::parser parser;
  simdjson::dom::element e;
  return parser.parse(text.data(), text.size()).get(e) == simdjson::SUCCESS;
}

}  // namespace wendrix
