/*
 * Tests loading of the server key: an environment value takes precedence, otherwise a key file is
 * created once with owner-only permissions and read back on later loads. They also check that the
 * two derived keys differ from each other and from the root key, and that malformed values or
 * unusable paths throw std::runtime_error.
 */
#include "server/server_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

#include "server/base64url.h"
#include "test_support.h"

namespace wendrix::server {
namespace {

using testing::TempDir;

// Truncates and writes the file; the temporary stream closes at the end of the statement.
void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(ServerKey, CreatesAPrivateKeyFileOnceAndReadsItBack) {
  TempDir dir;
  const std::string path = dir.file("server.db.key");
  const ServerKey first = load_server_key(std::nullopt, path);

  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Unpadded base64url of 32 bytes takes 43 characters (32 × 4 / 3 rounded up), so anything after
  // that, such as a line end, is cut off.
  const auto stored = base64url_decode(testing::read_file(path).substr(0, 43));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->size(), 32u);

  // The second load must read the existing file rather than make a new key, so every derived value
  // matches.
  const ServerKey again = load_server_key(std::nullopt, path);
  EXPECT_EQ(again.key_check(), first.key_check());
  EXPECT_EQ(again.vault_seal_key(), first.vault_seal_key());
}

TEST(ServerKey, EnvironmentValueWinsOverTheFile) {
  TempDir dir;
  const std::string path = dir.file("k");
  const ServerKey from_file = load_server_key(std::nullopt, path);
  const std::string env = base64url_encode(std::string(32, '\x07'));
  const ServerKey from_env = load_server_key(env, path);
  EXPECT_NE(from_env.key_check(), from_file.key_check());
  // With an environment value, the file path is neither read nor created.
  EXPECT_EQ(load_server_key(env, dir.file("never-created")).key_check(), from_env.key_check());
  EXPECT_FALSE(std::filesystem::exists(dir.file("never-created")));
}

TEST(ServerKey, DerivedKeysDifferFromEachOther) {
  // Built straight from 32 raw bytes, with no file or encoding involved.
  const ServerKey key(std::string(32, 'm'));
  EXPECT_EQ(key.code_hash_key().size(), 32u);
  EXPECT_EQ(key.vault_seal_key().size(), 32u);
  EXPECT_NE(key.code_hash_key(), key.vault_seal_key());
  EXPECT_NE(key.code_hash_key(), std::string(32, 'm'));
}

TEST(ServerKey, RefusesMalformedKeys) {
  TempDir dir;
  // Thirty-one bytes is one short of the 32 the first test expects from a key.
  const std::string short_key = base64url_encode(std::string(31, 'a'));
  EXPECT_THROW(load_server_key(short_key, dir.file("a")), std::runtime_error);
  EXPECT_THROW(load_server_key(std::string("not base64!"), dir.file("a")), std::runtime_error);

  write_text(dir.file("bad"), "definitely not a key\n");
  EXPECT_THROW(load_server_key(std::nullopt, dir.file("bad")), std::runtime_error);
  // A path inside a directory that does not exist cannot be created, so loading throws instead of
  // running without a key.
  EXPECT_THROW(load_server_key(std::nullopt, dir.file("missing-dir/key")), std::runtime_error);
}

}  // namespace
}  // namespace wendrix::server
