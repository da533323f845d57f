// Payloads of the workspace record kinds: building the JSON text that gets
// sealed, and reading an opened payload back into an in-memory item.
//
// Reading uses simdjson (the load path decrypts and parses every record at
// each start and after every sync); a note's document stays JSON text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "core/local_database.h"
#include "core/workspace_items.h"

namespace wendrix {

inline constexpr const char* kEmptyRichTextDocument = R"({"type":"doc","content":[{"type":"paragraph"}]})";
inline constexpr const char* kEmptyDrawingDocument = R"({"type":"drawing","version":2,"strokes":[],"texts":[]})";

// A number as JSON writes it in the pages: integral values without ".0".
nlohmann::ordered_json json_number(double value);

// One JSON value kept as text: checked once, with the whitespace outside
// strings removed, then passed along (into a payload, an item, an event)
// without being parsed again.
class JsonDocument {
 public:
  // Throws std::invalid_argument("The note document is not valid JSON") when
  // `text` is not exactly one JSON value.
  static JsonDocument check(std::string_view text);
  // REQUIRES: `text` is one JSON value without whitespace outside strings
  // (what nlohmann's dump() prints, or text check() has already kept).
  static JsonDocument already_checked(std::string text) { return JsonDocument(std::move(text)); }

  const std::string& text() const { return text_; }

 private:
  explicit JsonDocument(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// Payload text builders.
std::string folder_payload(const std::string& name);
std::string note_payload(const std::string& title, const std::optional<std::string>& note_type,
                         std::string_view document_json);
std::string section_payload(const std::string& name, double order);
std::string otp_payload(const std::string& issuer, const std::string& label, const std::string& secret);

// Readers: std::nullopt when the plaintext is not a JSON object. Fields of the
// wrong type read as absent.
class PayloadReader {
 public:
  std::optional<Folder> folder(const Record& row, std::string_view plaintext);
  // The document is kept as its text without whitespace outside strings.
  // `checked`: the payload is note_payload's text over a JsonDocument (the
  // write path), so it is not checked again and the document is taken as it stands.
  std::optional<Note> note(const Record& row, std::string_view plaintext, bool checked = false);
  std::optional<TaskSection> section(const Record& row, std::string_view plaintext);
  std::optional<Task> task(const Record& row, std::string_view plaintext);
  std::optional<OtpAccount> otp_account(const Record& row, std::string_view plaintext);
  // { text } of a clipboard entry.
  std::optional<std::string> clipboard_text(std::string_view plaintext);

 private:
  std::optional<simdjson::dom::object> parse(std::string_view plaintext);
  simdjson::dom::parser parser_;
  // No on-demand parser here: its size changes with the optimisation level of
  // the file that includes simdjson, so the reader keeps one per thread in its
  // own file.
};

// The text of one JSON value as it stands in its document: an object's or
// array's whole span, a scalar's token (with any whitespace after it).
// REQUIRES: the caller is compiled with the library's optimisation level, as
// the layout of on-demand values depends on it.
simdjson::error_code raw_json_of(simdjson::ondemand::value value, std::string_view& out);

// Whether `text` is one JSON value (used to check documents from callers).
bool is_json_text(std::string_view text);

}  // namespace wendrix
