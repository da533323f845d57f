// The offline translation backend: FreeDict's English-Russian dictionary as Debian's
// dict-freedict-eng-rus installs it for dictd (freedict-eng-rus.index and
// freedict-eng-rus.dict.dz), read directly. English to Russian looks the text up in the
// index; Russian to English goes through a reverse index of every Russian equivalent, built
// when the dictionary is opened.
//
// It knows single words and the short phrases that are headwords (about 1 700 English
// entries): a whole text is looked up as one key, never word by word, so anything else is
// refused with 503 rather than answered with a word salad.
//
// Thread contract: immutable once opened; translate() may run on any number of threads.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/translation.h"

namespace wendrix::server {

class DictionaryTranslation final : public TranslationBackend {
 public:
  // Reads `dir`/freedict-eng-rus.index and `dir`/freedict-eng-rus.dict.dz (or an
  // uncompressed .dict). Throws std::runtime_error naming the file and the reason when one
  // is missing or does not read.
  static DictionaryTranslation open(const std::string& dir);

  std::string translate(const std::string& text, std::string_view source, std::string_view target) override;

  // The lookup key of a text, as dictd keys its index: lower case (Latin and Cyrillic),
  // letters, digits and single spaces only, "ё" as "е".
  static std::string key_of(std::string_view text);

  std::size_t english_entries() const { return english_.size(); }
  std::size_t russian_entries() const { return russian_.size(); }

 private:
  DictionaryTranslation() = default;

  // English key -> the first sense of its entry ("беда, бедствие").
  std::unordered_map<std::string, std::string> english_;
  // Russian key -> the English headwords that give it, in dictionary order.
  std::unordered_map<std::string, std::vector<std::string>> russian_;
};

}  // namespace wendrix::server
