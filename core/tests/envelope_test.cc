/*
 * Checks the base64url coding used for keys and envelopes, the import of 32-byte vault keys from
 * text, and the sealing of JSON payloads and plain text under such a key. A sealed envelope is a
 * ciphertext plus a nonce of 16 characters. Each test generates a fresh key, seals, and then opens
 * with the same key, a different key or altered strings. Every mismatch must raise EnvelopeError.
 */
#include "core/envelope.h"

#include <gtest/gtest.h>

#include "core/base64url.h"
#include "core/random_id.h"

namespace wendrix {
namespace {

TEST(Base64url, ThirtyTwoBytesAreFortyThreeCharactersAndDecodeWithOrWithoutPadding) {
  const auto bytes = random_bytes(32);
  const auto text = base64url_encode(bytes);
  // 32 bytes are 256 bits. 42 characters carry 252 of them and a 43rd carries the last 4, with no
  // '=' appended.
  EXPECT_EQ(text.size(), 43u);
  EXPECT_EQ(text.find('='), std::string::npos);
  EXPECT_EQ(base64url_decode(text), bytes);
  // Decoding accepts a trailing '=' even though the encoder never writes one.
  EXPECT_EQ(base64url_decode(text + "="), bytes);
}

TEST(Base64url, UsesTheUrlAlphabetAndReadsTheStandardOne) {
  const std::vector<std::uint8_t> bytes = {0xFB, 0xFF, 0xBF};  // "+/+/" in standard base64
  // The URL alphabet writes '-' and '_' where the standard one has '+' and '/', and decoding
  // accepts either.
  EXPECT_EQ(base64url_encode(bytes), "-_-_");
  EXPECT_EQ(base64url_decode("+/+/"), bytes);
}

TEST(Base64url, RejectsWhatNoPaddingCanComplete) {
  // Each of these must decode to nullopt: a single stray character ("A", "AAAAA"), data after
  // padding, too much padding, a character outside both alphabets, and padding beyond what the
  // length allows.
  for (const char* bad : {"A", "AAAAA", "AB==C", "AB===", "AB*C", "ABC=="}) {
    EXPECT_FALSE(base64url_decode(bad).has_value()) << bad;
  }
  // Empty input is valid and gives zero bytes, not nullopt.
  EXPECT_EQ(base64url_decode(""), std::vector<std::uint8_t>{});
}

TEST(VaultKey, ImportAcceptsSurroundingWhiteSpaceOnly32Bytes) {
  const auto key = generate_vault_key();
  EXPECT_NO_THROW(import_vault_key("  " + key + "\n"));
  // 31 and 33 bytes encode validly but are the wrong size, and 0 bytes encode to the empty string.
  // All three must be refused with the message "Invalid recovery key".
  for (std::size_t size : {31u, 33u, 0u}) {
    const auto text = base64url_encode(random_bytes(size));
    try {
      import_vault_key(text);
      ADD_FAILURE() << size << " bytes were accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Invalid recovery key");
    }
  }
  EXPECT_THROW(import_vault_key("not base64 at all!"), std::invalid_argument);
}

TEST(Envelope, SealingTwiceGivesDifferentEnvelopesThatOpenToThePayload) {
  const auto key = import_vault_key(generate_vault_key());
  nlohmann::ordered_json payload = {{"title", "Привет"}, {"order", 1.5}, {"parentTaskId", nullptr}};
  const auto a = seal_payload(key, payload);
  const auto b = seal_payload(key, payload);
  EXPECT_EQ(a.nonce.size(), 16u);
  // Each seal draws a new nonce, so the same payload under the same key gives different nonces and
  // different ciphertexts.
  EXPECT_NE(a.nonce, b.nonce);
  EXPECT_NE(a.ciphertext, b.ciphertext);
  EXPECT_EQ(open_payload(key, a.ciphertext, a.nonce), payload);
  EXPECT_EQ(open_payload(key, b.ciphertext, b.nonce), payload);
  EXPECT_TRUE(open_payload(key, a.ciphertext, a.nonce).contains("parentTaskId"));  // null is kept
}

TEST(Envelope, WrongKeyOrAnyChangedCharacterFailsToOpen) {
  const auto key = import_vault_key(generate_vault_key());
  const auto other = import_vault_key(generate_vault_key());
  const auto sealed = seal_payload(key, {{"name", "Personal"}});
  EXPECT_THROW(open_payload(other, sealed.ciphertext, sealed.nonce), EnvelopeError);
  // The last character may carry unused low bits, which decoding ignores, so
  // every character but that one is changed.
  for (std::size_t i = 0; i + 1 < sealed.ciphertext.size(); ++i) {
    auto damaged = sealed.ciphertext;
    // Choosing between 'A' and 'B' always changes the character, because at least one of the two
    // differs from the original.
    damaged[i] = damaged[i] == 'A' ? 'B' : 'A';
    EXPECT_THROW(open_payload(key, damaged, sealed.nonce), EnvelopeError) << "character " << i;
  }
  auto nonce = sealed.nonce;
  // Changing only the nonce also makes opening fail.
  nonce[0] = nonce[0] == 'A' ? 'B' : 'A';
  EXPECT_THROW(open_payload(key, sealed.ciphertext, nonce), EnvelopeError);
  EXPECT_THROW(open_payload(key, "", sealed.nonce), EnvelopeError);
}

TEST(Envelope, PlaintextThatIsNotJsonFailsToOpenAsPayload) {
  const auto key = import_vault_key(generate_vault_key());
  // open_text returns the sealed text exactly as it went in. open_payload also parses it as JSON
  // and reports the parse failure as EnvelopeError.
  const auto sealed = seal_text(key, "{not json");
  EXPECT_EQ(open_text(key, sealed.ciphertext, sealed.nonce), "{not json");
  EXPECT_THROW(open_payload(key, sealed.ciphertext, sealed.nonce), EnvelopeError);
}

}  // namespace
}  // namespace wendrix
