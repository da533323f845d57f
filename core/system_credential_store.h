// The operating system's own credential store, one implementation per
// platform chosen by the build (linux/secret_service_credential_store.cc: the
// Secret Service through libsecret). open_credential_store chooses between it
// and the credentials file.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/credential_store.h"

namespace wendrix {

// How the data directory's marker names this store ("secret-service"); also its backend().
extern const char* const kSystemCredentialStoreKind;
// Its name in messages ("Secret Service").
extern const char* const kSystemCredentialStoreName;

struct SystemCredentialStoreProbe {
  bool answers = false;
  std::string why_not;  // set when !answers
};

// Whether the store answers now. Fails at once where no service can be
// reached; waits at most 10 s for one to start.
SystemCredentialStoreProbe probe_system_credential_store();

// Why the store cannot keep the items of `data_dir`, or nothing when it can.
std::optional<std::string> system_credential_store_refuses(const std::string& data_dir);

// The store's items for `data_dir` (one data directory never sees another's).
std::unique_ptr<CredentialStore> make_system_credential_store(const std::string& data_dir);

}  // namespace wendrix
