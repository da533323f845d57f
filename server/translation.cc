/*
 * Turns a translation request body into a checked call on a backend, and picks that backend at
 * start-up. translate_request parses the JSON and takes three string fields. It checks the
 * language pair and the UTF-16 length, trims the text, hands it to the backend and wraps the
 * answer as {"text": ...}. open_translation chooses the remote service when a URL is set and the
 * offline dictionary otherwise. It falls back to a backend that answers 503 when the dictionary
 * cannot be loaded.
 */
#include "server/translation.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "server/api_error.h"
#include "server/translation_dictionary.h"
#include "server/translation_service.h"

namespace wendrix::server {
namespace {

using nlohmann::json;

// Missing and non-string fields give distinct 400 messages that name the field, e.g. "text must be
// a string" for {"text": 5}.
std::string text_field(const json& body, const char* name) {
  const auto it = body.find(name);
  if (it == body.end()) throw ApiError(400, std::string(name) + " is missing");
  if (!it->is_string()) throw ApiError(400, std::string(name) + " must be a string");
  return it->get<std::string>();
}

bool is_language(std::string_view code) { return code == "en" || code == "ru"; }

// Strips leading and trailing ASCII whitespace only; an all-space text becomes empty, which
// translate_request refuses.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

std::string UnavailableTranslation::translate(const std::string&, std::string_view, std::string_view) {
  throw ApiError(503, detail_);
}

std::optional<std::size_t> utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t min = 0;
    // Each lead byte gives the number of continuation bytes and the smallest code point that
    // number may encode. E.g. 0xD0 0xB0 has extra 1, decodes to 0x430, which is at least 0x80, and
    // counts one unit.
    if (c < 0x80) {
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      min = 0x10000;
    } else {
      return std::nullopt;
    }
    if (i + extra >= text.size()) return std::nullopt;  // cut short
    // 0x3F >> extra keeps the lead byte's payload bits: 5 for two-byte, 4 for three-byte and 3 for
    // four-byte forms.
    std::uint32_t point = extra == 0 ? c : (c & (0x3F >> extra));
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      point = (point << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and points beyond U+10FFFF are not UTF-8.
    if (point < min || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) return std::nullopt;
    // Points above U+FFFF need a surrogate pair in UTF-16, so they count as two units; a 4-byte
    // UTF-8 sequence therefore counts 2.
    units += point >= 0x10000 ? 2 : 1;
    i += extra + 1;
  }
  return units;
}

std::string translate_request(TranslationBackend& backend, const std::string& body) {
  const json parsed = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) throw ApiError(400, "Malformed JSON body");
  if (!parsed.is_object()) throw ApiError(400, "Request body must be a JSON object");
  const std::string text = text_field(parsed, "text");
  const std::string source = text_field(parsed, "source");
  const std::string target = text_field(parsed, "target");
  // With the inequality test this leaves exactly two pairs, en to ru and ru to en.
  if (!is_language(source) || !is_language(target) || source == target) {
    throw ApiError(400, "source and target must be \"en\" and \"ru\", one each");
  }
  // The parser accepts only valid UTF-8, so the length is always known here.
  if (utf16_length(text).value_or(0) > kMaxTranslationUnits) {
    throw ApiError(400, "Maximum " + std::to_string(kMaxTranslationUnits) + " characters");
  }
  // Trimming comes after the length check, so surrounding whitespace counts toward the limit.
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) throw ApiError(400, "text is empty");
  const std::string translation = backend.translate(std::string(trimmed), source, target);
  return json{{"text", translation}}.dump();
}

TranslationSetup open_translation(const TranslationSettings& settings) {
  if (settings.service_url) {
    return {std::make_unique<TranslationService>(*settings.service_url, settings.service_key,
                                                 settings.service_timeout),
            std::nullopt};
  }
  // Any exception from loading the dictionary becomes the 503 backend plus a notice. The service
  // branch above is outside this try, so its std::runtime_error for a bad URL reaches the caller.
  try {
    return {std::make_unique<DictionaryTranslation>(DictionaryTranslation::open(settings.dictionary_dir)),
            std::nullopt};
  } catch (const std::exception& e) {
    return {std::make_unique<UnavailableTranslation>(
                "Translation is not available on this server: its offline dictionary could not be read"),
            std::string("translation is off: ") + e.what() +
                " (install Debian's dict-freedict-eng-rus, or give --translation-url)"};
  }
}

}  // namespace wendrix::server
