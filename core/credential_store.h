// Protected storage for the device's secrets: the vault key and the account session.
//
// Items are named by short text ("vault-key", "session"). A store either answers
// (a value, or "nothing stored") or fails: a store that cannot be read never
// answers "nothing stored", because callers would then make a new vault key and
// orphan every sealed record.
//
// Thread contract: one instance is used from one thread at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace wendrix {

// Raised when the credential store cannot be read or written.
class CredentialStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Abstract so tests can use an in-memory store.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The stored value of `item`, or std::nullopt when none is stored.
  // Throws CredentialStoreError when the store cannot be read.
  virtual std::optional<std::string> read(const std::string& item) = 0;

  // Replaces the value of `item`. Throws CredentialStoreError on failure.
  virtual void write(const std::string& item, const std::string& value) = 0;

  // Removes `item`; no error when it is absent. Throws CredentialStoreError on failure.
  virtual void erase(const std::string& item) = 0;

  // Short name of the backend, for diagnostics ("secret-service", "file", "memory").
  virtual std::string backend() const = 0;
};

// Item names used by the workspace.
inline constexpr const char* kVaultKeyItem = "vault-key";
inline constexpr const char* kSessionItem = "session";

// A store that lives only as long as the object; for tests.
std::unique_ptr<CredentialStore> make_memory_credential_store();

// The store for the data directory `data_dir`: the Secret Service (libsecret) when
// one answers, else a file readable only by the user inside `data_dir`. The choice
// is remembered in `data_dir`, so a later start whose Secret Service does not answer
// fails instead of silently switching stores. Choosing the file says so once on
// standard error. Throws CredentialStoreError when neither can be used.
std::unique_ptr<CredentialStore> open_credential_store(const std::filesystem::path& data_dir);

}  // namespace wendrix
