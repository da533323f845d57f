// Tests of the credential stores and of the choice between Secret Service and file.
//
// Tests run as root, where mode bits do not stop reads, so an "unreadable" store is
// made with a directory or a symlink where the file should be, or with damaged content.
//
// The SecretServiceBackend tests need a running Secret Service; they are skipped unless
// WENDRIX_TEST_SECRET_SERVICE=1, and then they fail if none answers.
#include "core/credential_store.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace wendrix {
namespace {

namespace fs = std::filesystem;

const char* const kMarker = "credential-store";
const char* const kFile = "credentials.json";
const std::string kVaultKey = "q8yJ3Xk1ZtV0bN2mR4sW6uY8aC0eG2iK4mO6qS8uW-_";  // 43 base64url chars

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "wendrix-cred-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = fs::canonical(pattern);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void put(const fs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out.flush()) throw std::runtime_error("cannot write " + p.string());
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Sets or unsets an environment variable for one scope.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvVar() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// No session bus can be found for the scope, so no Secret Service can answer.
struct NoSessionBus {
  EnvVar address{"DBUS_SESSION_BUS_ADDRESS", nullptr};
  EnvVar runtime{"XDG_RUNTIME_DIR", nullptr};
};

// A file store in `dir`, chosen through the marker.
std::unique_ptr<CredentialStore> open_file_store(const fs::path& dir) {
  fs::create_directories(dir);
  put(dir / kMarker, "file\n");
  auto store = open_credential_store(dir);
  EXPECT_EQ(store->backend(), "file");
  return store;
}

// ---------------------------------------------------------------------------------------

TEST(MemoryCredentialStore, KeepsWritesUntilErased) {
  auto store = make_memory_credential_store();
  EXPECT_EQ(store->backend(), "memory");
  EXPECT_EQ(store->read(kVaultKeyItem), std::nullopt);
  store->write(kVaultKeyItem, kVaultKey);
  store->write(kSessionItem, "{}");
  store->write(kSessionItem, "{\"token\":\"t\"}");
  EXPECT_EQ(store->read(kVaultKeyItem), kVaultKey);
  EXPECT_EQ(store->read(kSessionItem), "{\"token\":\"t\"}");
  store->erase(kVaultKeyItem);
  store->erase("never-written");
  EXPECT_EQ(store->read(kVaultKeyItem), std::nullopt);
  EXPECT_EQ(store->read(kSessionItem), "{\"token\":\"t\"}");
}

// ---------------------------------------------------------------------------------------

TEST(FileCredentialStore, ValuesSurviveReopeningUnchanged) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"vault key", kVaultKey},
      {"session json", "{\"token\":\"a\\\"b\",\n \"user\": \"Zoë 🔑\"}"},
      {"empty", ""},
      {"embedded NUL", std::string("a\0b", 3)},
      {"large", std::string(100000, 'x')},
  };
  TempDir tmp;
  {
    auto store = open_file_store(tmp.path());
    for (const auto& [name, value] : cases) store->write(name, value);
  }
  auto store = open_file_store(tmp.path());
  for (const auto& [name, value] : cases) EXPECT_EQ(store->read(name), value) << name;
  EXPECT_EQ(store->read("absent"), std::nullopt);
}

TEST(FileCredentialStore, OverwriteAndEraseTouchOnlyTheirItem) {
  TempDir tmp;
  auto store = open_file_store(tmp.path());
  store->erase(kVaultKeyItem);
  EXPECT_FALSE(fs::exists(tmp.path() / kFile)) << "erasing from an empty store creates no file";

  store->write(kVaultKeyItem, "old");
  store->write(kSessionItem, "{\"s\":1}");
  store->write(kVaultKeyItem, kVaultKey);
  EXPECT_EQ(store->read(kVaultKeyItem), kVaultKey);

  const std::string before = slurp(tmp.path() / kFile);
  store->erase("never-written");
  EXPECT_EQ(slurp(tmp.path() / kFile), before);

  store->erase(kVaultKeyItem);
  EXPECT_EQ(store->read(kVaultKeyItem), std::nullopt);
  EXPECT_EQ(store->read(kSessionItem), "{\"s\":1}");
}

TEST(FileCredentialStore, FileIsPrivateAndReplacedWhole) {
  TempDir tmp;
  auto store = open_file_store(tmp.path());
  // A file left with loose permissions is replaced by a private one on the next write.
  put(tmp.path() / kFile, "{\"session\":\"s\"}");
  ::chmod((tmp.path() / kFile).c_str(), 0644);
  struct stat before {};
  ASSERT_EQ(::stat((tmp.path() / kFile).c_str(), &before), 0);

  store->write(kVaultKeyItem, kVaultKey);

  struct stat after {};
  ASSERT_EQ(::stat((tmp.path() / kFile).c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  EXPECT_NE(after.st_ino, before.st_ino) << "the file must be replaced by rename, not rewritten in place";
  // The lock file that orders writers stays; no temporary file does.
  EXPECT_EQ(entries(tmp.path()), (std::set<std::string>{kMarker, kFile, std::string(kFile) + ".lock"}))
      << "no temporary file is left";
  EXPECT_EQ(store->read(kSessionItem), "s");
  EXPECT_EQ(store->read(kVaultKeyItem), kVaultKey);
}

TEST(FileCredentialStore, RefusesValuesThatAreNotUtf8) {
  TempDir tmp;
  auto store = open_file_store(tmp.path());
  store->write(kVaultKeyItem, kVaultKey);
  const std::string before = slurp(tmp.path() / kFile);
  EXPECT_THROW(store->write(kSessionItem, "\xff\xfe"), CredentialStoreError);
  EXPECT_EQ(slurp(tmp.path() / kFile), before);
  EXPECT_EQ(store->read(kSessionItem), std::nullopt);
}

TEST(FileCredentialStore, StoreThatCannotBeReadFailsAndIsLeftAlone) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& file)> make;
  };
  const std::vector<Case> cases = {
      {"directory in its place", [](const fs::path& f) { fs::create_directory(f); }},
      {"symlink in its place",
       [](const fs::path& f) {
         put(f.parent_path() / "elsewhere.json", "{\"vault-key\":\"k\"}");
         fs::create_symlink(f.parent_path() / "elsewhere.json", f);
       }},
      {"empty", [](const fs::path& f) { put(f, ""); }},
      {"not json", [](const fs::path& f) { put(f, "vault-key=abc"); }},
      {"truncated", [](const fs::path& f) { put(f, "{\"vault-key\":\"q8yJ3X"); }},
      {"array", [](const fs::path& f) { put(f, "[\"vault-key\"]"); }},
      {"value not text", [](const fs::path& f) { put(f, "{\"vault-key\":42,\"session\":\"s\"}"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    auto store = open_file_store(tmp.path());
    const fs::path file = tmp.path() / kFile;
    c.make(file);
    const std::string before = fs::is_regular_file(file) ? slurp(file) : "";

    try {
      (void)store->read(kVaultKeyItem);
      ADD_FAILURE() << "read answered instead of failing";
    } catch (const CredentialStoreError& e) {
      EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
    }
    EXPECT_THROW((void)store->read(kSessionItem), CredentialStoreError);
    EXPECT_THROW(store->write(kVaultKeyItem, kVaultKey), CredentialStoreError);
    EXPECT_THROW(store->erase(kVaultKeyItem), CredentialStoreError);
  EXPECT_THROW(store->write(kSessionItem, "{}"), CredentialStoreError);

    if (fs::is_symlink(file)) {
      EXPECT_EQ(slurp(tmp.path() / "elsewhere.json"), "{\"vault-key\":\"k\"}");
    } else if (fs::is_regular_file(file)) {
      EXPECT_EQ(slurp(file), before);
    } else {
      EXPECT_TRUE(fs::is_directory(file));
    }
  }
}

// ---------------------------------------------------------------------------------------

std::string notice_for(const fs::path& dir) {
  return "wendrix: no Secret Service answered; keeping credentials in " + (dir / kFile).string() +
         " (readable only by you)\n";
}

TEST(OpenCredentialStore, WithoutBusChoosesFileOnceAndSaysSo) {
  NoSessionBus no_bus;
  TempDir tmp;
  const fs::path dir = tmp.path() / "missing" / "data";

  testing::internal::CaptureStderr();
  auto store = open_credential_store(dir);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), notice_for(dir));
  EXPECT_EQ(store->backend(), "file");
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(slurp(dir / kMarker), "file\n");
  store->write(kVaultKeyItem, kVaultKey);
  EXPECT_EQ(mode_of(dir / kFile), 0600u);

  testing::internal::CaptureStderr();
  auto again = open_credential_store(dir);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the choice is announced only when it is made";
  EXPECT_EQ(again->backend(), "file");
  EXPECT_EQ(again->read(kVaultKeyItem), kVaultKey);
}

TEST(OpenCredentialStore, DeadBusAddressFailsFastToFile) {
  EnvVar address("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/wendrix-test-bus");
  TempDir tmp;
  const auto start = std::chrono::steady_clock::now();
  testing::internal::CaptureStderr();
  auto store = open_credential_store(tmp.path());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), notice_for(tmp.path()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(store->backend(), "file");
}

TEST(OpenCredentialStore, FollowsTheMarker) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& marker)> make;
    std::string backend;    // when it opens
    std::string error_has;  // when it throws
  };
  const std::vector<Case> cases = {
      {"file", [](const fs::path& m) { put(m, "file\n"); }, "file", ""},
      {"file without newline", [](const fs::path& m) { put(m, "file"); }, "file", ""},
      {"secret-service without bus", [](const fs::path& m) { put(m, "secret-service\n"); }, "",
       "The Secret Service holding Wendrix's keys does not answer"},
      {"unknown", [](const fs::path& m) { put(m, "keychain\n"); }, "", "credential-store"},
      {"empty", [](const fs::path& m) { put(m, ""); }, "", "credential-store"},
      {"directory", [](const fs::path& m) { fs::create_directory(m); }, "", "credential-store"},
  };
  NoSessionBus no_bus;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    c.make(tmp.path() / kMarker);
    const std::string before = fs::is_regular_file(tmp.path() / kMarker) ? slurp(tmp.path() / kMarker) : "";
    testing::internal::CaptureStderr();
    try {
      auto store = open_credential_store(tmp.path());
      EXPECT_EQ(store->backend(), c.backend);
    } catch (const CredentialStoreError& e) {
      EXPECT_TRUE(c.backend.empty()) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error_has), std::string::npos) << e.what();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "following a marker announces nothing";
    EXPECT_FALSE(fs::exists(tmp.path() / kFile));
    if (!before.empty()) {
      EXPECT_EQ(slurp(tmp.path() / kMarker), before) << "the marker is never rewritten";
    }
  }
}

TEST(OpenCredentialStore, RefusesAnEmptyDataDirectory) {
  EXPECT_THROW(open_credential_store(fs::path()), CredentialStoreError);
}

// ---------------------------------------------------------------------------------------
// Against a real Secret Service (see the file comment).

class SecretServiceBackend : public testing::Test {
 protected:
  void SetUp() override {
    const char* wanted = std::getenv("WENDRIX_TEST_SECRET_SERVICE");
    if (wanted == nullptr || std::string(wanted) != "1") GTEST_SKIP() << "WENDRIX_TEST_SECRET_SERVICE is not 1";
  }
};

TEST_F(SecretServiceBackend, IsChosenWhenItAnswersAndKeepsNothingOnDisk) {
  TempDir tmp;
  testing::internal::CaptureStderr();
  auto store = open_credential_store(tmp.path());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(store->backend(), "secret-service");
  EXPECT_EQ(slurp(tmp.path() / kMarker), "secret-service\n");

  store->write(kVaultKeyItem, kVaultKey);
  store->write(kSessionItem, "{\"user\":\"Zoë\"}");
  store->write(kSessionItem, "{\"user\":\"Zoë\",\"n\":2}");
  auto again = open_credential_store(tmp.path());
  EXPECT_EQ(again->backend(), "secret-service");
  EXPECT_EQ(again->read(kVaultKeyItem), kVaultKey);
  EXPECT_EQ(again->read(kSessionItem), "{\"user\":\"Zoë\",\"n\":2}");
  EXPECT_EQ(entries(tmp.path()), std::set<std::string>{kMarker});

  again->erase(kVaultKeyItem);
  again->erase(kVaultKeyItem);
  EXPECT_EQ(store->read(kVaultKeyItem), std::nullopt);
  EXPECT_EQ(store->read(kSessionItem), "{\"user\":\"Zoë\",\"n\":2}");
  store->erase(kSessionItem);
}

TEST_F(SecretServiceBackend, DataDirectoriesDoNotShareItems) {
  TempDir one;
  TempDir two;
  auto a = open_credential_store(one.path());
  auto b = open_credential_store(two.path());
  ASSERT_EQ(a->backend(), "secret-service");
  ASSERT_EQ(b->backend(), "secret-service");
  a->write(kVaultKeyItem, "key-one");
  EXPECT_EQ(b->read(kVaultKeyItem), std::nullopt);
  b->write(kVaultKeyItem, "key-two");
  b->erase(kVaultKeyItem);
  EXPECT_EQ(a->read(kVaultKeyItem), "key-one");
  a->erase(kVaultKeyItem);
}

TEST_F(SecretServiceBackend, ItemsCarryTheSchemaAndAttributes) {
  TempDir tmp;
  auto store = open_credential_store(tmp.path());
  ASSERT_EQ(store->backend(), "secret-service");
  store->write(kVaultKeyItem, kVaultKey);

  const SecretSchema schema = {"app.wendrix.client",
                               SECRET_SCHEMA_NONE,
                               {{"item", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                {"data-dir", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                               0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(&schema, nullptr, &error, "item", kVaultKeyItem, "data-dir",
                                             tmp.path().c_str(), nullptr);
  ASSERT_EQ(error, nullptr) << error->message;
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), kVaultKey);
  secret_password_free(found);
  store->erase(kVaultKeyItem);
}

// Unlocks a gnome-keyring collection without a prompt, through the daemon's private
// interface; the password is the one the test command gave the daemon.
void unlock_without_prompt(const std::string& collection_path) {
  const char* password = std::getenv("WENDRIX_TEST_KEYRING_PASSWORD");
  ASSERT_NE(password, nullptr) << "WENDRIX_TEST_KEYRING_PASSWORD is not set";
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_NE(bus, nullptr) << error->message;
  // The secret must travel in a session opened on the same connection.
  GVariant* opened = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
      g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, &error);
  ASSERT_NE(opened, nullptr) << error->message;
  GVariant* ignored = nullptr;
  const gchar* session = nullptr;
  g_variant_get(opened, "(v&o)", &ignored, &session);
  GVariant* secret = g_variant_new(
      "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, std::strlen(password), 1), "text/plain");
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
      "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
      g_variant_new("(o@(oayays))", collection_path.c_str(), secret), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      &error);
  g_variant_unref(ignored);
  g_variant_unref(opened);
  g_object_unref(bus);
  ASSERT_NE(reply, nullptr) << error->message;
  g_variant_unref(reply);
}

TEST_F(SecretServiceBackend, LockedKeyringFailsInsteadOfAnsweringNothing) {
  TempDir tmp;
  auto store = open_credential_store(tmp.path());
  ASSERT_EQ(store->backend(), "secret-service");
  store->write(kVaultKeyItem, kVaultKey);

  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr) << error->message;
  SecretCollection* keyring =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(keyring, nullptr) << error->message;
  const std::string keyring_path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(keyring));
  GList objects = {keyring, nullptr, nullptr};
  const int locked = secret_service_lock_sync(service, &objects, nullptr, nullptr, &error);
  g_object_unref(keyring);
  g_object_unref(service);
  ASSERT_EQ(locked, 1) << (error != nullptr ? error->message : "");

  // No prompt can be shown here, so the unlock that a read asks for fails.
  EXPECT_THROW((void)store->read(kVaultKeyItem), CredentialStoreError);
  EXPECT_THROW(store->erase(kVaultKeyItem), CredentialStoreError);
  EXPECT_THROW(store->write(kSessionItem, "{}"), CredentialStoreError);

  unlock_without_prompt(keyring_path);
  EXPECT_EQ(store->read(kVaultKeyItem), kVaultKey);
  store->erase(kVaultKeyItem);
  EXPECT_EQ(store->read(kVaultKeyItem), std::nullopt);
}

TEST_F(SecretServiceBackend, MarkerFileStillMeansFile) {
  TempDir tmp;
  auto store = open_file_store(tmp.path());
  store->write(kVaultKeyItem, kVaultKey);
  EXPECT_TRUE(fs::exists(tmp.path() / kFile));
}

TEST_F(SecretServiceBackend, EmbeddedNulIsRefusedNotCut) {
  TempDir tmp;
  auto store = open_credential_store(tmp.path());
  ASSERT_EQ(store->backend(), "secret-service");
  EXPECT_THROW(store->write(kSessionItem, std::string("a\0b", 3)), CredentialStoreError);
  EXPECT_EQ(store->read(kSessionItem), std::nullopt);
}

}  // namespace
}  // namespace wendrix
