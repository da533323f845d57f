// The translation backends and the request rules: the offline dictionary against Debian's
// real dict-freedict-eng-rus files (and small dictd files written here for broken cases),
// the LibreTranslate client against a fake of its API on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <future>
#include <thread>

#include "server/api_error.h"
#include "server/translation.h"
#include "server/translation_dictionary.h"
#include "server/translation_service.h"
#include "test_support.h"
#include "translation_fake_service.h"

namespace wendrix::server::testing {
namespace {

using nlohmann::json;

// Debian's dictd directory; the tests that open it read the installed freedict-eng-rus files
// directly, so those files must be present.
constexpr const char* kDebianDictionary = "/usr/share/dictd";

// The status and detail of a call that must fail with ApiError.
template <class F>
std::pair<int, std::string> refusal(F&& call) {
  // Only ApiError is caught; any other exception escapes and fails the test on its own.
  try {
    call();
  } catch (const ApiError& e) {
    return {e.status(), e.detail()};
  }
  // A call that returns normally yields status 0 and this text, which no expected pair here
  // equals, so the comparison fails and shows it.
  return {0, "no refusal"};
}

// Writes a dictd database `freedict-eng-rus` of `entries` (headword line, then senses) into
// `dir`, its data gzip-compressed as a .dict.dz.
void write_dictionary(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& entries) {
  static constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Writes n in base 64 with kDigits, most significant digit first, as dictd index offsets and
  // lengths are written: 0 gives "A", 25 gives "Z", 65 gives "BB".
  const auto number = [](std::size_t n) {
    std::string out;
    do {
      out.insert(out.begin(), kDigits[n % 64]);
      n /= 64;
    } while (n > 0);
    return out;
  };
  std::string data;
  // The 00databaseinfo entry points at offset "A" (0) with length "B" (1), the "x" that the data
  // starts with, so real entries begin at offset 2.
  std::string index = "00databaseinfo\tA\tB\n";
  data += "x\n";
  for (const auto& [key, body] : entries) {
    // Each offset is the data size before the body is appended. The first entry below, "red
    // /red/\nкрасный\n", is 25 bytes at offset 2, so its line reads red, C, Z.
    index += key + "\t" + number(data.size()) + "\t" + number(body.size()) + "\n";
    data += body;
  }
  std::ofstream(dir.file("freedict-eng-rus.index"), std::ios::binary) << index;
  // The data is written with plain gzip; the open in the test below accepts it as the .dict.dz
  // file.
  gzFile out = gzopen(dir.file("freedict-eng-rus.dict.dz").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  gzwrite(out, data.data(), static_cast<unsigned>(data.size()));
  gzclose(out);
}

// Records each call as "text|source|target" and always answers "translated", so a test sees
// exactly what translate_request passed on after its checks.
class RecordingBackend final : public TranslationBackend {
 public:
  std::string translate(const std::string& text, std::string_view source, std::string_view target) override {
    calls.push_back(text + "|" + std::string(source) + "|" + std::string(target));
    return "translated";
  }
  std::vector<std::string> calls;
};

TEST(TranslationRequest, SendsTheTrimmedTextAndRefusesBadBodies) {
  RecordingBackend backend;
  EXPECT_EQ(json::parse(translate_request(backend, R"({"text":"  dog \n","source":"en","target":"ru"})")),
            json({{"text", "translated"}}));
  // Only the trimmed text reaches the backend.
  EXPECT_EQ(backend.calls, std::vector<std::string>{"dog|en|ru"});

  // 5000 units counted before trimming; a character outside the BMP counts two.
  const std::string at_limit = std::string(4999, 'a') + " ";
  // 4999 letters and a space are exactly 5000 units before trimming, so the text passes.
  EXPECT_NO_THROW(translate_request(backend, json{{"text", at_limit}, {"source", "ru"}, {"target", "en"}}.dump()));
  struct Case {
    std::string body;
    std::string detail;
  };
  // Every case is refused before the backend is called. The last two are 5001 units: one through a
  // trailing space, one through a character that counts two.
  const Case cases[] = {
      {"not json", "Malformed JSON body"},
      {"[]", "Request body must be a JSON object"},
      {R"({"source":"en","target":"ru"})", "text is missing"},
      {R"({"text":1,"source":"en","target":"ru"})", "text must be a string"},
      {R"({"text":"a","target":"ru"})", "source is missing"},
      {R"({"text":"a","source":"de","target":"ru"})", "source and target must be \"en\" and \"ru\", one each"},
      {R"({"text":"a","source":"en","target":"en"})", "source and target must be \"en\" and \"ru\", one each"},
      {R"({"text":"  \n ","source":"en","target":"ru"})", "text is empty"},
      {json{{"text", std::string(5000, 'a') + " "}, {"source", "en"}, {"target", "ru"}}.dump(),
       "Maximum 5000 characters"},
      {json{{"text", std::string(4999, 'a') + "\xF0\x9F\x98\x80"}, {"source", "en"}, {"target", "ru"}}.dump(),
       "Maximum 5000 characters"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal([&] { translate_request(backend, c.body); }), std::make_pair(400, c.detail)) << c.body;
  }
  // The two calls are "dog" and the text at the limit; none of the refused bodies reached the
  // backend.
  EXPECT_EQ(backend.calls.size(), 2u);
}

TEST(TranslationRequest, CountsUtf16UnitsAndRefusesBrokenUtf8) {
  EXPECT_EQ(utf16_length(""), 0u);
  EXPECT_EQ(utf16_length("dog"), 3u);
  EXPECT_EQ(utf16_length("собака"), 6u);
  EXPECT_EQ(utf16_length("\xF0\x9F\x98\x80"), 2u);  // U+1F600
  EXPECT_EQ(utf16_length("\xE2\x82"), std::nullopt);        // cut short
  EXPECT_EQ(utf16_length("\xC0\xAF"), std::nullopt);        // overlong
  EXPECT_EQ(utf16_length("\xED\xA0\x80"), std::nullopt);    // a surrogate
  EXPECT_EQ(utf16_length("\xFF"), std::nullopt);
}

TEST(DictionaryTranslation, TranslatesWordsAndPhrasesOfDebiansDictionaryBothWays) {
  const DictionaryTranslation dictionary = DictionaryTranslation::open(kDebianDictionary);
  // Only lower bounds are checked, so the test does not hang on the exact size of the installed
  // files.
  EXPECT_GT(dictionary.english_entries(), 1500u);
  EXPECT_GT(dictionary.russian_entries(), 1000u);
  struct Case {
    const char* text;
    const char* source;
    const char* answer;
  };
  const Case cases[] = {
      {"dog", "en", "собака"},
      {"Dog!", "en", "собака"},
      {"house", "en", "дом"},
      {"all of a sudden", "en", "вдруг"},           // a phrase that is a headword
      {"  All   of a SUDDEN. ", "en", "вдруг"},     // case, spaces and punctuation do not count
      {"chemist's shop", "en", "аптека"},           // dictd keys leave the apostrophe out
      {"catastrophe", "en", "беда, бедствие"},      // the first sense, whole
      {"American", "en", "американский"},           // of numbered senses, the first
      {"собака", "ru", "dog"},
      {"Собака", "ru", "dog"},
      {"дом", "ru", "house"},
      {"вдруг", "ru", "all of a sudden, suddenly"},
      {"аптека", "ru", "chemist's shop, drugstore"},  // headwords as written
      {"бедствие", "ru", "catastrophe"},            // not only a sense's first word
      {"американец", "ru", "American, US citizen"},  // a later sense
      {"ковер", "ru", "carpet"},                    // "ё" may be typed as "е"
      {"ковёр", "ru", "carpet"},
      {"Алжир", "ru", "Algeria, Algiers"},          // several headwords give it
  };
  // The cases run on a non-const copy, which also shows that a copied dictionary answers as the
  // opened one does.
  DictionaryTranslation copy = dictionary;
  for (const Case& c : cases) {
    // Each case translates into the other language of the pair.
    const std::string target = std::string(c.source) == "en" ? "ru" : "en";
    EXPECT_EQ(copy.translate(c.text, c.source, target), c.answer) << c.text;
  }
}

TEST(DictionaryTranslation, RefusesTextItDoesNotKnowWith503) {
  DictionaryTranslation dictionary = DictionaryTranslation::open(kDebianDictionary);
  const std::pair<int, std::string> expected{
      503, "The offline dictionary has no translation for this text: it knows single words and short phrases only"};
  for (const auto& [text, source] : std::vector<std::pair<std::string, std::string>>{
           {"The dog sleeps in the house.", "en"},  // words it knows, but a sentence
           {"dog house", "en"},
           {"hello", "en"},  // not among FreeDict's 1 700 English headwords
           {"Собака спит дома.", "ru"},
           {"dog", "ru"},  // the wrong direction
       }) {
    // The target is always the other language, so "dog" with source ru is looked up among Russian
    // words and is refused.
    EXPECT_EQ(refusal([&] { dictionary.translate(text, source, source == "en" ? "ru" : "en"); }), expected) << text;
  }
}

TEST(DictionaryTranslation, ReadsDictdFilesAndNamesWhatIsMissingOrBroken) {
  TempDir dir;
  // Two entries: red with one unnumbered sense, and bird with numbered senses, the second of which
  // holds two words.
  write_dictionary(dir, {{"red", "red /red/\nкрасный\n"}, {"bird", "bird /bəːd/\n1. птица\n2. пташка, птичка\n"}});
  DictionaryTranslation dictionary = DictionaryTranslation::open(dir.path().string());
  // Of the numbered senses only the first is answered, without its "1. " prefix.
  EXPECT_EQ(dictionary.translate("bird", "en", "ru"), "птица");
  // A Russian word that is not first in a later sense still leads back to its headword.
  EXPECT_EQ(dictionary.translate("птичка", "ru", "en"), "bird");
  // The 00databaseinfo line is not counted as an entry.
  EXPECT_EQ(dictionary.english_entries(), 2u);

  // Returns the message of the runtime_error that open throws, or "opened" when open succeeds.
  const auto open_error = [](const std::string& where) -> std::string {
    try {
      DictionaryTranslation::open(where);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "opened";
  };
  TempDir empty;
  // In an empty directory the index is the first file found missing; the message carries its path
  // and the system's error text.
  EXPECT_EQ(open_error(empty.path().string()),
            "cannot read " + empty.file("freedict-eng-rus.index") + ": No such file or directory");
  // Once an index exists, the error moves on to the data file.
  std::ofstream(empty.file("freedict-eng-rus.index")) << "red\tA\tB\n";
  EXPECT_EQ(open_error(empty.path().string()),
            "cannot read " + empty.file("freedict-eng-rus.dict.dz") + ": No such file or directory");
  // A data file that exists but is not gzip is reported as unreadable rather than missing.
  std::ofstream(empty.file("freedict-eng-rus.dict.dz")) << "not gzip at all";
  EXPECT_EQ(open_error(empty.path().string()), empty.file("freedict-eng-rus.dict.dz") + " is not a readable dictzip file");

  TempDir mismatched;
  write_dictionary(mismatched, {{"red", "red /red/\nкрасный\n"}});
  // "ZZZ" is 25·4096 + 25·64 + 25 = 104 025, far past the end of the data, so open names the entry
  // whose offset does not fit.
  std::ofstream(mismatched.file("freedict-eng-rus.index"), std::ios::app) << "blue\tZZZ\tB\n";
  EXPECT_EQ(open_error(mismatched.path().string()),
            mismatched.file("freedict-eng-rus.index") + " does not match its data file (entry \"blue\")");
}

TEST(TranslationService, SendsLibreTranslatesRequestAndReturnsItsTranslation) {
  FakeTranslationService fake;
  // A trailing slash on the base URL still reaches /translate, as the recorded request shows.
  TranslationService service(fake.url() + "/", std::string("the-key"), std::chrono::seconds(10));
  EXPECT_EQ(service.translate("Good morning", "en", "ru"), "[ru] Good morning");
  // Without a key the request carries no api_key field at all, not an empty one.
  TranslationService keyless(fake.url(), std::nullopt, std::chrono::seconds(10));
  EXPECT_EQ(keyless.translate("доброе утро", "ru", "en"), "[en] доброе утро");
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The whole request is compared, so any extra field or changed value fails.
  EXPECT_EQ(requests[0],
            json({{"q", "Good morning"}, {"source", "en"}, {"target", "ru"}, {"format", "text"}, {"api_key", "the-key"}}));
  EXPECT_FALSE(requests[1].contains("api_key"));
}

TEST(TranslationService, AnyFailureOfTheServiceIs503WithoutItsOwnText) {
  FakeTranslationService fake;
  // A 300 ms timeout keeps the stall case short.
  TranslationService service(fake.url(), std::nullopt, std::chrono::milliseconds(300));
  struct Case {
    FakeTranslationService::Mode mode;
    const char* detail;
  };
  const Case cases[] = {
      {FakeTranslationService::Mode::kError, "The translation service failed (HTTP 500)"},
      {FakeTranslationService::Mode::kNoTranslation, "The translation service gave no translation"},
      {FakeTranslationService::Mode::kStall, "The translation service did not answer in time"},
  };
  for (const Case& c : cases) {
    fake.set_mode(c.mode);
    // The service's own error text never reaches the detail; each kind of failure maps to its
    // fixed message.
    EXPECT_EQ(refusal([&] { service.translate("dog", "en", "ru"); }), std::make_pair(503, std::string(c.detail)));
  }
  // Ends the handler still sleeping from the stall case, so the fake's thread is not held for its
  // full 20 seconds.
  fake.release();

  // Nothing listens on a port bound and released without listening.
  int closed_port = 0;
  {
    // Binding to port 0 on loopback lets the system pick a free port. getsockname reads which one,
    // and closing frees it with nothing listening.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size), 0);
    closed_port = ntohs(address.sin_port);
    ::close(probe);
  }
  // A connection to that port fails, and the failure is reported as unreachable.
  TranslationService nowhere("http://127.0.0.1:" + std::to_string(closed_port), std::nullopt, std::chrono::seconds(5));
  EXPECT_EQ(refusal([&] { nowhere.translate("dog", "en", "ru"); }),
            std::make_pair(503, std::string("The translation service cannot be reached")));
  // Only http and https addresses are accepted, and the constructor throws before any request is
  // made.
  EXPECT_THROW(TranslationService("ftp://example.com", std::nullopt, std::chrono::seconds(1)), std::runtime_error);
}

TEST(TranslationService, AStalledServiceHoldsAtMostFourWorkers) {
  FakeTranslationService fake;
  fake.set_mode(FakeTranslationService::Mode::kStall);
  // A 20-second timeout keeps the stalled calls waiting through the whole test instead of timing
  // out.
  TranslationService service(fake.url(), std::nullopt, std::chrono::seconds(20));
  std::vector<std::future<std::string>> waiting;
  // kMaxCalls calls stall at the fake on their own threads, taking every slot.
  for (int i = 0; i < TranslationService::kMaxCalls; ++i) {
    waiting.push_back(std::async(std::launch::async, [&service] { return service.translate("dog", "en", "ru"); }));
  }
  // Waiting for all of them to arrive proves every slot is taken before the extra call is made.
  if (!fake.wait_received(TranslationService::kMaxCalls)) {
    fake.release();  // lets the calls that did arrive end, so the failure is reported at once
    FAIL() << "only " << fake.received() << " of " << TranslationService::kMaxCalls << " calls reached the service";
  }
  // The fake is still stalled, so this answer shows the extra call was turned away as busy without
  // waiting for a slot.
  EXPECT_EQ(refusal([&] { service.translate("cat", "en", "ru"); }),
            std::make_pair(503, std::string("The translation service is busy, try again shortly")));
  fake.release();
  // After the release each stalled call gets the fake's late answer, so a slow success still
  // counts as a success.
  for (auto& call : waiting) EXPECT_EQ(call.get(), "late");
  fake.set_mode(FakeTranslationService::Mode::kTranslate);
  EXPECT_EQ(service.translate("cat", "en", "ru"), "[ru] cat");  // the slots were given back
}

}  // namespace
}  // namespace wendrix::server::testing
