/*
 * Loads the dictd-format English-Russian dictionary into two in-memory maps and answers lookups
 * from them. open reads the tab-separated index and decodes each entry's base64 offset and length.
 * It slices the entry out of the inflated data file, taking the headword from the first line and
 * the senses from the rest. The first sense becomes the English answer, and every comma-separated
 * part of every sense is keyed back to the headword for the Russian direction. key_of normalises
 * both the stored keys and the incoming text, so a lookup matches only when the whole text reduces
 * to the same key.
 */
#include "server/translation_dictionary.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "server/api_error.h"

namespace wendrix::server {
namespace {

constexpr const char* kBase = "freedict-eng-rus";
// Answers from Russian name at most this many English headwords ("Алжир": Algeria, Algiers).
constexpr std::size_t kMaxEnglishAnswers = 3;

// Reads the file as raw bytes; errno is read right after the failed open, so the message carries
// the system's reason.
std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return std::move(out).str();
}

// A .dict.dz is dictzip: one gzip member whose extra field indexes its chunks. Read whole,
// plain zlib inflates it.
std::string gunzip(const std::string& packed, const std::string& name) {
  z_stream z{};
  // 16 + MAX_WBITS tells zlib to expect a gzip header rather than a raw zlib stream.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw std::runtime_error("cannot inflate " + name);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  char buffer[64 * 1024];
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) {
      inflateEnd(&z);
      throw std::runtime_error(name + " is not a readable dictzip file");
    }
    // Appends only the bytes inflate produced this round: the buffer size minus the room still
    // free.
    out.append(buffer, sizeof buffer - z.avail_out);
    // Input used up while the stream has not ended and output room is left means the file stopped
    // early, and it is reported as cut short.
    if (status == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
      inflateEnd(&z);
      throw std::runtime_error(name + " is cut short");
    }
  }
  inflateEnd(&z);
  return out;
}

std::string read_data(const std::filesystem::path& dir) {
  const auto packed = dir / (std::string(kBase) + ".dict.dz");
  // The compressed form is preferred when both files exist.
  if (std::filesystem::exists(packed)) return gunzip(read_whole(packed), packed.string());
  const auto plain = dir / (std::string(kBase) + ".dict");
  if (std::filesystem::exists(plain)) return read_whole(plain);
  throw std::runtime_error("cannot read " + packed.string() + ": No such file or directory");
}

// dictd's numbers in the index: base64 digits, most significant first.
std::optional<std::uint64_t> index_number(std::string_view text) {
  static constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // At most 8 digits are taken. 8 base64 digits hold 48 bits, so the value never overflows 64
  // bits; e.g. "BC" is 1 * 64 + 2 = 66.
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    const auto digit = kDigits.find(c);
    if (digit == std::string_view::npos) return std::nullopt;
    value = value * 64 + digit;
  }
  return value;
}

// Decodes one UTF-8 sequence at text[i], advancing i; U+FFFD for a bad byte.
char32_t next_point(std::string_view text, std::size_t& i) {
  const auto c = static_cast<unsigned char>(text[i++]);
  if (c < 0x80) return c;
  // A lead byte that is a continuation byte, or that starts a form longer than four bytes, maps to
  // extra 0 and so to U+FFFD, consuming one byte.
  const std::size_t extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
  if (extra == 0 || i + extra > text.size()) return U'\uFFFD';
  char32_t point = c & (0x3F >> extra);
  for (std::size_t k = 0; k < extra; ++k) point = (point << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
  return point;
}

// Encodes a code point as 1 to 4 UTF-8 bytes; e.g. U+0430 becomes 0xD0 0xB0.
void append_utf8(std::string& out, char32_t p) {
  if (p < 0x80) {
    out += static_cast<char>(p);
  } else if (p < 0x800) {
    out += static_cast<char>(0xC0 | (p >> 6));
    out += static_cast<char>(0x80 | (p & 0x3F));
  } else if (p < 0x10000) {
    out += static_cast<char>(0xE0 | (p >> 12));
    out += static_cast<char>(0x80 | ((p >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (p & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (p >> 18));
    out += static_cast<char>(0x80 | ((p >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((p >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (p & 0x3F));
  }
}

// Counts space, tab through carriage return, no-break space, U+2000..U+200B, narrow no-break space
// and the ideographic space.
bool is_space(char32_t p) {
  return p == U' ' || (p >= U'\t' && p <= U'\r') || p == 0xA0 || (p >= 0x2000 && p <= 0x200B) || p == 0x202F ||
         p == 0x3000;
}

// Punctuation and symbols dictd leaves out of its keys: ASCII's, Latin-1's (« » ¿ …) and
// the general punctuation block (– — ‘ ’ “ ” …).
bool is_dropped(char32_t p) {
  // Below 0x80 everything but ASCII letters and digits is dropped, so the apostrophe in "Adam's"
  // disappears from the key.
  if (p < 0x80) return !((p >= U'a' && p <= U'z') || (p >= U'A' && p <= U'Z') || (p >= U'0' && p <= U'9'));
  return (p >= 0xA1 && p <= 0xBF) || p == 0xD7 || p == 0xF7 || (p >= 0x2010 && p <= 0x205E);
}

// Folds only ASCII and Cyrillic capitals; other scripts pass through unchanged. Ё and ё are tested
// before the Ѐ..Џ range, which would otherwise send Ё to ё; Ѐ..Џ sit 80 below ѐ..џ.
char32_t lower(char32_t p) {
  if (p >= U'A' && p <= U'Z') return p + 32;
  if (p >= 0x0410 && p <= 0x042F) return p + 32;  // А..Я
  if (p == 0x0401 || p == 0x0451) return 0x0435;  // Ё, ё as е: both spellings are written
  if (p >= 0x0400 && p <= 0x040F) return p + 80;  // Ѐ..Џ
  return p;
}

// Strips only space, tab and carriage return.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// "1. американский" -> "американский".
std::string_view without_number(std::string_view line) {
  // Removes a leading sense number only when the digits are followed by ". "; "1.5" or "12" stay
  // as they are.
  std::size_t i = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  if (i > 0 && i + 1 < line.size() && line[i] == '.' && line[i + 1] == ' ') return trim(line.substr(i + 2));
  return line;
}

// "Adam's apple /ədɑːmzæpl/" -> "Adam's apple".
std::string headword_of(std::string_view first_line) {
  // Cuts at the first " /", where the pronunciation starts; a line without it is taken whole.
  const auto slash = first_line.find(" /");
  return std::string(trim(slash == std::string_view::npos ? first_line : first_line.substr(0, slash)));
}

std::string join(const std::vector<std::string>& words, std::size_t most) {
  std::string out;
  // Takes at most `most` words, e.g. three of five headwords joined as "a, b, c".
  for (std::size_t i = 0; i < words.size() && i < most; ++i) {
    if (i > 0) out += ", ";
    out += words[i];
  }
  return out;
}

}  // namespace

// A whitespace run becomes one space only between kept characters. Leading whitespace is ignored
// while the key is empty, and trailing whitespace adds nothing because a space is written only
// before the next kept character. E.g. "  Ёлка!  " gives "елка", and "a - b" gives "a b".
std::string DictionaryTranslation::key_of(std::string_view text) {
  std::string key;
  bool space = false;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t p = next_point(text, i);
    if (is_space(p)) {
      space = !key.empty();
      continue;
    }
    if (is_dropped(p)) continue;
    if (space) key += ' ';
    space = false;
    append_utf8(key, lower(p));
  }
  return key;
}

DictionaryTranslation DictionaryTranslation::open(const std::string& dir_name) {
  const std::filesystem::path dir(dir_name);
  const auto index_path = dir / (std::string(kBase) + ".index");
  const std::string index = read_whole(index_path);
  const std::string data = read_data(dir);

  DictionaryTranslation dictionary;
  std::istringstream lines(index);
  std::string line;
  // Lines without two tabs are skipped rather than refused.
  while (std::getline(lines, line)) {
    const auto tab1 = line.find('\t');
    const auto tab2 = tab1 == std::string::npos ? std::string::npos : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos) continue;
    const std::string_view name = std::string_view(line).substr(0, tab1);
    // The database's own description entries.
    if (name.starts_with("00database") || name.starts_with("00-database")) continue;
    const auto offset = index_number(std::string_view(line).substr(tab1 + 1, tab2 - tab1 - 1));
    const auto length = index_number(std::string_view(line).substr(tab2 + 1));
    // An offset or length that does not decode, or that runs past the data, aborts the whole load.
    // The length test is written as a subtraction so that offset plus length cannot overflow.
    if (!offset || !length || *offset > data.size() || *length > data.size() - *offset) {
      throw std::runtime_error(index_path.string() + " does not match its data file (entry \"" + std::string(name) +
                               "\")");
    }
    const std::string_view entry = std::string_view(data).substr(*offset, *length);
    std::vector<std::string_view> entry_lines;
    // Looping while start <= size keeps a final empty piece, so even an empty entry yields one
    // line and front() below has an element.
    for (std::size_t start = 0; start <= entry.size();) {
      const auto end = std::min(entry.find('\n', start), entry.size());
      entry_lines.push_back(entry.substr(start, end - start));
      start = end + 1;
    }
    const std::string headword = headword_of(entry_lines.front());
    std::vector<std::string_view> senses;
    for (std::size_t i = 1; i < entry_lines.size(); ++i) {
      const std::string_view sense = without_number(trim(entry_lines[i]));
      if (!sense.empty()) senses.push_back(sense);
    }
    // Entries with no non-empty sense line after the headword are left out of both maps.
    if (senses.empty()) continue;

    // try_emplace keeps the first entry for a key, so a later index name that folds to the same
    // key does not replace it. The English key comes from the index name, while the reverse map
    // stores the entry's own headword.
    dictionary.english_.try_emplace(key_of(name), senses.front());
    for (const std::string_view sense : senses) {
      // Each comma-separated part of a sense is a separate Russian key: "беда, бедствие" files the
      // headword under both "беда" and "бедствие".
      for (std::size_t start = 0; start <= sense.size();) {
        const auto end = std::min(sense.find(',', start), sense.size());
        const std::string key = key_of(sense.substr(start, end - start));
        start = end + 1;
        if (key.empty()) continue;
        auto& words = dictionary.russian_[key];
        // A headword is listed once per key even when several senses contain the same word; the
        // list follows index order.
        if (std::find(words.begin(), words.end(), headword) == words.end()) words.push_back(headword);
      }
    }
  }
  // An index with no usable entries is a load failure, which open_translation turns into the 503
  // backend.
  if (dictionary.english_.empty()) throw std::runtime_error(index_path.string() + " holds no entries");
  return dictionary;
}

// The target is unused: source alone picks the map, since translate_request has already checked
// that the pair is en and ru. A miss in either map answers 503.
std::string DictionaryTranslation::translate(const std::string& text, std::string_view source, std::string_view) {
  const std::string key = key_of(text);
  if (source == "en") {
    const auto it = english_.find(key);
    if (it != english_.end()) return it->second;
  } else {
    const auto it = russian_.find(key);
    if (it != russian_.end()) return join(it->second, kMaxEnglishAnswers);
  }
  throw ApiError(503,
                 "The offline dictionary has no translation for this text: it knows single words and short "
                 "phrases only");
}

}  // namespace wendrix::server
