/*
 * Keeps the session as JSON text in one credential-store item, first moving in any session left
 * under the settings key.
 */
#include "core/session_store.h"

namespace wendrix {
namespace {
constexpr const char* kLegacySessionKey = "wendrix.session";
}  // namespace

std::optional<nlohmann::json> SessionStore::load() {
  if (legacy_) {
    if (auto old = legacy_->get(kLegacySessionKey)) {
      // An existing credential item is kept over the old copy; the settings key is removed either
      // way.
      if (!credentials_.read(kSessionItem)) credentials_.write(kSessionItem, *old);
      legacy_->remove(kLegacySessionKey);
    }
  }
  const auto text = credentials_.read(kSessionItem);
  if (!text) return std::nullopt;
  // Parsing does not throw: invalid text gives a discarded value, which is not an object, so the
  // result is std::nullopt.
  auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

void SessionStore::save(const nlohmann::json& session) { credentials_.write(kSessionItem, session.dump()); }

void SessionStore::clear() { credentials_.erase(kSessionItem); }

}  // namespace wendrix
