// The translation backend for a LibreTranslate-compatible service (self-hosted LibreTranslate
// or anything that speaks its API): POST <url>/translate with {q, source, target, format:
// "text", api_key?} answered by {translatedText}. Any failure of the service (no answer
// within the time-out, an error status, an answer without a translation) is a 503 whose
// `detail` names the failure but never repeats what the service said.
//
// Thread contract: translate() runs on worker threads, each call on its own connection. At
// most kMaxCalls calls wait for the service at once, so a stalled service cannot hold every
// worker (sign-in and sync run on the same pool); more are refused with 503 at once.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "server/translation.h"

namespace wendrix::server {

class TranslationService final : public TranslationBackend {
 public:
  static constexpr int kMaxCalls = 4;

  // `url`: the service's base address, http:// or https:// (else std::runtime_error).
  TranslationService(std::string url, std::optional<std::string> api_key, std::chrono::milliseconds timeout);

  std::string translate(const std::string& text, std::string_view source, std::string_view target) override;

 private:
  std::string endpoint_;
  std::optional<std::string> api_key_;
  std::chrono::milliseconds timeout_;
  std::atomic<int> calls_{0};
};

}  // namespace wendrix::server
