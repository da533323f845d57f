// Tests of the credential stores and of the choice between Secret Service and file.
//
// Tests run as root, where mode bits do not stop reads, so an "unreadable" store is
// made with a directory or a symlink where the file should be, or with damaged content.
// The Secret Service's own tests are in linux/tests.
#include "core/credential_store.h"
#include "core/tests/credential_test_files.h"

#include <gtest/gtest.h>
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

using namespace credential_test;

// ---------------------------------------------------------------------------------------

TEST(MemoryCredentialStore, KeepsWritesUntilErased) {
  // The memory store starts empty, and a second write to an item replaces the first, so
  // kSessionItem reads back only the token value.
  auto store = make_memory_credential_store();
  EXPECT_EQ(store->backend(), "memory");
  EXPECT_EQ(store->read(kVaultKeyItem), std::nullopt);
  store->write(kVaultKeyItem, kVaultKey);
  store->write(kSessionItem, "{}");
  store->write(kSessionItem, "{\"token\":\"t\"}");
  EXPECT_EQ(store->read(kVaultKeyItem), kVaultKey);
  EXPECT_EQ(store->read(kSessionItem), "{\"token\":\"t\"}");
  store->erase(kVaultKeyItem);
  // Erasing a name that was never written must not throw, and it must leave kSessionItem as it
  // was.
  store->erase("never-written");
  EXPECT_EQ(store->read(kVaultKeyItem), std::nullopt);
  EXPECT_EQ(store->read(kSessionItem), "{\"token\":\"t\"}");
}

// ---------------------------------------------------------------------------------------

TEST(FileCredentialStore, ValuesSurviveReopeningUnchanged) {
  // Each case is written by one store and read by a fresh one over the same directory, so every
  // value must survive the file unchanged: quoting, newlines, non-ASCII text, the empty string, a
  // NUL byte (the three-argument std::string constructor keeps it) and 100000 characters.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"vault key", kVaultKey},
      {"session json", "{\"token\":\"a\\\"b\",\n \"user\": \"Zoë 🔑\"}"},
      {"empty", ""},
      {"embedded NUL", std::string("a\0b", 3)},
      {"large", std::string(100000, 'x')},
  };
  TempDir tmp;
  {
    // The inner block destroys this store before the second one opens, so only what reached the
    // file can be read back.
    auto store = open_file_store(tmp.path());
    for (const auto& [name, value] : cases) store->write(name, value);
  }
  auto store = open_file_store(tmp.path());
  for (const auto& [name, value] : cases) EXPECT_EQ(store->read(name), value) << name;
  // A name that was never written reads as std::nullopt, which is distinct from the "empty" case's
  // empty string.
  EXPECT_EQ(store->read("absent"), std::nullopt);
}

TEST(FileCredentialStore, OverwriteAndEraseTouchOnlyTheirItem) {
  TempDir tmp;
  auto store = open_file_store(tmp.path());
  // Erasing before any write must not create credentials.json.
  store->erase(kVaultKeyItem);
  EXPECT_FALSE(fs::exists(tmp.path() / kFile)) << "erasing from an empty store creates no file";

  store->write(kVaultKeyItem, "old");
  store->write(kSessionItem, "{\"s\":1}");
  store->write(kVaultKeyItem, kVaultKey);
  EXPECT_EQ(store->read(kVaultKeyItem), kVaultKey);

  // The file's bytes are captured so the test can show that erasing an absent item leaves the file
  // itself unchanged, and not only the results of reads.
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
  // The inode from before the write lets the check below tell a file replaced by rename (new
  // inode) from one rewritten in place.
  struct stat before {};
  ASSERT_EQ(::stat((tmp.path() / kFile).c_str(), &before), 0);

  store->write(kVaultKeyItem, kVaultKey);

  struct stat after {};
  ASSERT_EQ(::stat((tmp.path() / kFile).c_str(), &after), 0);
  // Only the permission bits are compared (masked with 07777), and they must allow reading and
  // writing by the owner only.
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  EXPECT_NE(after.st_ino, before.st_ino) << "the file must be replaced by rename, not rewritten in place";
  // The lock file that orders writers stays; no temporary file does.
  EXPECT_EQ(entries(tmp.path()), (std::set<std::string>{kMarker, kFile, std::string(kFile) + ".lock"}))
      << "no temporary file is left";
  // The value put under the session key before the store wrote anything must survive the write
  // that adds the vault key.
  EXPECT_EQ(store->read(kSessionItem), "s");
  EXPECT_EQ(store->read(kVaultKeyItem), kVaultKey);
}

TEST(FileCredentialStore, RefusesValuesThatAreNotUtf8) {
  TempDir tmp;
  auto store = open_file_store(tmp.path());
  store->write(kVaultKeyItem, kVaultKey);
  const std::string before = slurp(tmp.path() / kFile);
  // The bytes 0xFF 0xFE are not valid UTF-8, so the write throws, the captured file bytes stay the
  // same, and the item stays absent.
  EXPECT_THROW(store->write(kSessionItem, "\xff\xfe"), CredentialStoreError);
  EXPECT_EQ(slurp(tmp.path() / kFile), before);
  EXPECT_EQ(store->read(kSessionItem), std::nullopt);
}

// The marker is written and the store is opened first, and only then is something unreadable put
// where credentials.json goes. Every read, write and erase must then throw, and whatever is at
// that path must be left as it was.
TEST(FileCredentialStore, StoreThatCannotBeReadFailsAndIsLeftAlone) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& file)> make;
  };
  const std::vector<Case> cases = {
      {"directory in its place", [](const fs::path& f) { fs::create_directory(f); }},
      {"symlink in its place",
       [](const fs::path& f) {
         // The symlink's target holds valid content, so this case fails only because the path is a
         // link.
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
    // fs::is_regular_file follows symlinks, so in the symlink case this captures the target's
    // content. The directory case gets an empty string.
    const std::string before = fs::is_regular_file(file) ? slurp(file) : "";

    // The first read is checked by hand so that its error message can be required to contain the
    // file's path.
    try {
      (void)store->read(kVaultKeyItem);
      ADD_FAILURE() << "read answered instead of failing";
    } catch (const CredentialStoreError& e) {
      EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
    }
    EXPECT_THROW((void)store->read(kSessionItem), CredentialStoreError);
    // A write or an erase must also refuse, instead of replacing what is at the path with a new
    // file.
    EXPECT_THROW(store->write(kVaultKeyItem, kVaultKey), CredentialStoreError);
    EXPECT_THROW(store->erase(kVaultKeyItem), CredentialStoreError);
  EXPECT_THROW(store->write(kSessionItem, "{}"), CredentialStoreError);

    // is_symlink is tested first because is_regular_file is also true through the link. The
    // target, a damaged regular file and a directory must each remain what they were.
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
  // This is the exact stderr text expected when the file backend is chosen because no Secret
  // Service answered. It names the full path of credentials.json under dir.
  return "wendrix: no Secret Service answered; keeping credentials in " + (dir / kFile).string() +
         " (readable only by you)\n";
}

TEST(OpenCredentialStore, WithoutBusChoosesFileOnceAndSaysSo) {
  NoSessionBus no_bus;
  TempDir tmp;
  // Neither the data directory nor its parent exists yet, so opening the store must create them.
  const fs::path dir = tmp.path() / "missing" / "data";

  testing::internal::CaptureStderr();
  auto store = open_credential_store(dir);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), notice_for(dir));
  EXPECT_EQ(store->backend(), "file");
  EXPECT_EQ(mode_of(dir), 0700u);
  // The choice is recorded in the marker as "file" plus a newline, and later opens follow it
  // without announcing anything.
  EXPECT_EQ(slurp(dir / kMarker), "file\n");
  store->write(kVaultKeyItem, kVaultKey);
  // Even after opening, the credentials file gets mode 0600 on its first write.
  EXPECT_EQ(mode_of(dir / kFile), 0600u);

  testing::internal::CaptureStderr();
  // This second open finds the marker, so it prints nothing and reads the key that the first store
  // wrote.
  auto again = open_credential_store(dir);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the choice is announced only when it is made";
  EXPECT_EQ(again->backend(), "file");
  EXPECT_EQ(again->read(kVaultKeyItem), kVaultKey);
}

TEST(OpenCredentialStore, DeadBusAddressFailsFastToFile) {
  // The address names a socket path that cannot exist, and the fallback to the file must finish
  // within 3 seconds of starting to open.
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
  // For each case, an empty backend means the open must throw an error whose message contains
  // error_has. Otherwise the open must succeed with that backend.
  const std::vector<Case> cases = {
      {"file", [](const fs::path& m) { put(m, "file\n"); }, "file", ""},
      {"file without newline", [](const fs::path& m) { put(m, "file"); }, "file", ""},
      {"secret-service without bus", [](const fs::path& m) { put(m, "secret-service\n"); }, "",
       "The Secret Service holding Wendrix's keys does not answer"},
      {"unknown", [](const fs::path& m) { put(m, "keychain\n"); }, "", "credential-store"},
      {"empty", [](const fs::path& m) { put(m, ""); }, "", "credential-store"},
      {"directory", [](const fs::path& m) { fs::create_directory(m); }, "", "credential-store"},
  };
  // Without a bus, a marker that names the Secret Service must fail instead of falling back to the
  // file.
  NoSessionBus no_bus;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    c.make(tmp.path() / kMarker);
    // For the directory and "empty" cases, before stays empty, so the final marker check is
    // skipped.
    const std::string before = fs::is_regular_file(tmp.path() / kMarker) ? slurp(tmp.path() / kMarker) : "";
    testing::internal::CaptureStderr();
    try {
      auto store = open_credential_store(tmp.path());
      // If a case that should throw opens instead, this check fails, because its expected backend
      // is "".
      EXPECT_EQ(store->backend(), c.backend);
    } catch (const CredentialStoreError& e) {
      // Reaching the catch is a failure for a case that is expected to open.
      EXPECT_TRUE(c.backend.empty()) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error_has), std::string::npos) << e.what();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "following a marker announces nothing";
    // Following a marker never creates credentials.json, whether the open succeeds or throws.
    EXPECT_FALSE(fs::exists(tmp.path() / kFile));
    if (!before.empty()) {
      EXPECT_EQ(slurp(tmp.path() / kMarker), before) << "the marker is never rewritten";
    }
  }
}

TEST(OpenCredentialStore, RefusesAnEmptyDataDirectory) {
  // An empty data directory path must be refused with CredentialStoreError.
  EXPECT_THROW(open_credential_store(fs::path()), CredentialStoreError);
}

}  // namespace
}  // namespace wendrix
