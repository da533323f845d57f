// POST /api/translate/: English <-> Russian translation for signed-in accounts. This file
// holds the call's rules (fields, languages, the 5000-character limit) and the interface of
// the backends that do the work: a LibreTranslate-compatible service (translation_service.h)
// or the offline dictionary (translation_dictionary.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wendrix::server {

// The longest text, in UTF-16 code units (what the clients count).
constexpr std::size_t kMaxTranslationUnits = 5000;
// The route's body limit: 5000 units JSON-escaped at worst as \uXXXX (6 bytes each) is
// 30 000 bytes, plus the other fields.
constexpr std::size_t kTranslateBodyBytes = 64 * 1024;

// Abstract so the route can be tested with any backend.
//
// Thread contract: translate() is called from several worker threads at once.
class TranslationBackend {
 public:
  virtual ~TranslationBackend() = default;
  // The translation of `text` (trimmed, not empty, at most kMaxTranslationUnits) from
  // `source` to `target` (one "en", the other "ru"). Throws ApiError (503 with a `detail`
  // that says why) when it cannot translate.
  virtual std::string translate(const std::string& text, std::string_view source, std::string_view target) = 0;
};

// A backend that could not be set up: every call answers 503 with `detail`.
class UnavailableTranslation final : public TranslationBackend {
 public:
  explicit UnavailableTranslation(std::string detail) : detail_(std::move(detail)) {}
  std::string translate(const std::string& text, std::string_view source, std::string_view target) override;

 private:
  std::string detail_;
};

// Handles the request body `{text, source, target}`: checks it (400 for a malformed or
// mistyped body, an unknown or equal language pair, an empty text; 400 "Maximum 5000
// characters" over the limit) and answers `{"text": translation}` as JSON text.
std::string translate_request(TranslationBackend& backend, const std::string& body);

// Length of UTF-8 `text` in UTF-16 code units; std::nullopt when it is not valid UTF-8.
std::optional<std::size_t> utf16_length(std::string_view text);

struct TranslationSettings {
  std::optional<std::string> service_url;  // a LibreTranslate-compatible service; else the dictionary
  std::optional<std::string> service_key;  // its API key, when it needs one
  std::chrono::milliseconds service_timeout{60'000};
  std::string dictionary_dir = "/usr/share/dictd";  // holds freedict-eng-rus.{index,dict.dz}
};

struct TranslationSetup {
  std::unique_ptr<TranslationBackend> backend;
  // Set when translation is off (the dictionary could not be read): one line for standard
  // error. The backend then answers every call with 503.
  std::optional<std::string> notice;
};

// The configured backend: the service when `service_url` is set, else the dictionary.
// Throws std::runtime_error for a service address that cannot be used (a start-up error).
TranslationSetup open_translation(const TranslationSettings& settings);

}  // namespace wendrix::server
