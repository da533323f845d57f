// Where the account session is kept: one credential store item holding the
// session's JSON text. A session left by an earlier build under the settings
// key "wendrix.session" is moved in at the first load.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "core/credential_store.h"
#include "core/settings_file.h"

namespace wendrix {

class SessionStore {
 public:
  // `legacy` may be null (no settings file to migrate from).
  SessionStore(CredentialStore& credentials, SettingsFile* legacy) : credentials_(credentials), legacy_(legacy) {}

  // The stored session, or std::nullopt (also for stored text that is not a JSON object).
  // Throws CredentialStoreError when the store cannot be read.
  std::optional<nlohmann::json> load();
  void save(const nlohmann::json& session);
  void clear();

 private:
  CredentialStore& credentials_;
  SettingsFile* legacy_;
};

}  // namespace wendrix
