// Sizes that keep what this device sends within what the server takes.
#pragma once

#include <cstddef>

namespace wendrix {

// The server refuses a record whose ciphertext text is longer than 4 MiB, and a request
// body larger than 16 MiB (a push).
inline constexpr std::size_t kServerMaxCiphertextChars = 4 * 1024 * 1024;
inline constexpr std::size_t kServerMaxBodyBytes = 16 * 1024 * 1024;

// The largest payload (its JSON text, in bytes) a write accepts. Sealed it grows by the
// 16-byte tag and then by a third in base64url, and stays below the server's ciphertext
// limit with room to spare.
inline constexpr std::size_t kMaxPayloadBytes = 3'000'000;
static_assert((kMaxPayloadBytes + 16 + 2) / 3 * 4 < kServerMaxCiphertextChars);

// One push carries at most this many records and, unless one record alone is larger, this
// many bytes of JSON.
inline constexpr std::size_t kPushBatchRecords = 500;
inline constexpr std::size_t kPushBatchBytes = 8 * 1024 * 1024;
static_assert(kPushBatchBytes + kServerMaxCiphertextChars + 64 * 1024 < kServerMaxBodyBytes);

}  // namespace wendrix
