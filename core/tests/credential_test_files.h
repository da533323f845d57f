// Files and environment for the credential store tests: a private temporary
// directory, whole-file reads and writes, and a scope without a session bus.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/credential_store.h"

namespace wendrix::credential_test {

namespace fs = std::filesystem;

inline const char* const kMarker = "credential-store";
inline const char* const kFile = "credentials.json";
inline const std::string kVaultKey = "q8yJ3Xk1ZtV0bN2mR4sW6uY8aC0eG2iK4mO6qS8uW-_";  // 43 base64url chars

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

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void put(const fs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out.flush()) throw std::runtime_error("cannot write " + p.string());
}

inline unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

inline std::set<std::string> entries(const fs::path& dir) {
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
inline std::unique_ptr<CredentialStore> open_file_store(const fs::path& dir) {
  fs::create_directories(dir);
  put(dir / kMarker, "file\n");
  auto store = open_credential_store(dir);
  EXPECT_EQ(store->backend(), "file");
  return store;
}

}  // namespace wendrix::credential_test
