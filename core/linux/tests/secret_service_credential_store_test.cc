// The Secret Service backend against a real Secret Service. Skipped unless
// WENDRIX_TEST_SECRET_SERVICE=1 (the ctest entry credential_store_secret_service
// starts a throw-away gnome-keyring on a private session bus), and then it
// fails if none answers.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "core/credential_store.h"
#include "core/tests/credential_test_files.h"

namespace wendrix {
namespace {

using namespace credential_test;

class SecretServiceBackend : public testing::Test {
 protected:
  void SetUp() override {
    const char* wanted = std::getenv("WENDRIX_TEST_SECRET_SERVICE");
    // Every test is skipped unless the variable is set to exactly "1"; unset, empty or any other
    // value skips it, so the suite runs only where a Secret Service was started for it.
    if (wanted == nullptr || std::string(wanted) != "1") GTEST_SKIP() << "WENDRIX_TEST_SECRET_SERVICE is not 1";
  }
};

// Opening an empty directory must choose the Secret Service without printing a warning, record
// that choice in the marker file, and keep the secrets themselves off the disk.
TEST_F(SecretServiceBackend, IsChosenWhenItAnswersAndKeepsNothingOnDisk) {
  TempDir tmp;
  testing::internal::CaptureStderr();
  auto store = open_credential_store(tmp.path());
  // stderr is captured around the open so that any warning printed while choosing a backend fails
  // the test.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(store->backend(), "secret-service");
  EXPECT_EQ(slurp(tmp.path() / kMarker), "secret-service\n");

  store->write(kVaultKeyItem, kVaultKey);
  store->write(kSessionItem, "{\"user\":\"Zoë\"}");
  store->write(kSessionItem, "{\"user\":\"Zoë\",\"n\":2}");
  // A fresh store on the same directory must reach the same keyring items, which shows that
  // nothing needed for the lookup lives only in memory.
  auto again = open_credential_store(tmp.path());
  EXPECT_EQ(again->backend(), "secret-service");
  EXPECT_EQ(again->read(kVaultKeyItem), kVaultKey);
  EXPECT_EQ(again->read(kSessionItem), "{\"user\":\"Zoë\",\"n\":2}");
  // The directory holds only the marker, so the vault key and session never reach a file.
  EXPECT_EQ(entries(tmp.path()), std::set<std::string>{kMarker});

  again->erase(kVaultKeyItem);
  // Erasing an item that is already gone must not throw.
  again->erase(kVaultKeyItem);
  // The first handle sees the erase made through the second, and the other item is untouched.
  EXPECT_EQ(store->read(kVaultKeyItem), std::nullopt);
  EXPECT_EQ(store->read(kSessionItem), "{\"user\":\"Zoë\",\"n\":2}");
  // Cleanup, so the shared keyring holds nothing from this test afterwards.
  store->erase(kSessionItem);
}

// The same item name under two data directories must be two separate keyring items: writing,
// reading and erasing through one never touches the other.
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

  // The schema is rebuilt here by hand, so the lookup below pins the schema name and both
  // attribute names the backend must use; the entry with a null name ends the attribute list.
  const SecretSchema schema = {"app.wendrix.client",
                               SECRET_SCHEMA_NONE,
                               {{"item", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                {"data-dir", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                               0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  GError* error = nullptr;
  // The data-dir attribute is the directory's path string, so the item can be found only with that
  // exact path.
  gchar* found = secret_password_lookup_sync(&schema, nullptr, &error, "item", kVaultKeyItem, "data-dir",
                                             tmp.path().c_str(), nullptr);
  // The error is checked first because the lookup returns null both when nothing matches and when
  // it fails.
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
  // The secret is (session, parameters, value, content type); a plain session needs empty
  // parameters, and the value is the password's bytes without a terminator.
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
  // The connection and the reply from OpenSession are released before this check, so a failed
  // unlock leaks nothing.
  ASSERT_NE(reply, nullptr) << error->message;
  g_variant_unref(reply);
}

// With the default collection locked, each of read, erase and write must throw rather than act as
// if the item were absent; after an unlock the stored key must be readable again.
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
  // The object path is copied before the collection is released, because the unlock at the end
  // needs it.
  const std::string keyring_path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(keyring));
  // A single list node on the stack is enough to pass one object to the lock call.
  GList objects = {keyring, nullptr, nullptr};
  const int locked = secret_service_lock_sync(service, &objects, nullptr, nullptr, &error);
  g_object_unref(keyring);
  g_object_unref(service);
  // The lock call returns how many objects it locked; 1 means the collection really is locked.
  ASSERT_EQ(locked, 1) << (error != nullptr ? error->message : "");

  // No prompt can be shown here, so the unlock that a read asks for fails.
  EXPECT_THROW((void)store->read(kVaultKeyItem), CredentialStoreError);
  EXPECT_THROW(store->erase(kVaultKeyItem), CredentialStoreError);
  EXPECT_THROW(store->write(kSessionItem, "{}"), CredentialStoreError);

  // Unlocking without a prompt lets the read and the cleanup erase below succeed.
  unlock_without_prompt(keyring_path);
  EXPECT_EQ(store->read(kVaultKeyItem), kVaultKey);
  store->erase(kVaultKeyItem);
  EXPECT_EQ(store->read(kVaultKeyItem), std::nullopt);
}

// Even where a Secret Service answers, a store opened with open_file_store writes the file kFile
// in the data directory.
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
  // The value is three bytes with a NUL in the middle; the write must throw rather than keep only
  // "a".
  EXPECT_THROW(store->write(kSessionItem, std::string("a\0b", 3)), CredentialStoreError);
  // The refused write left nothing behind.
  EXPECT_EQ(store->read(kSessionItem), std::nullopt);
}

}  // namespace
}  // namespace wendrix
