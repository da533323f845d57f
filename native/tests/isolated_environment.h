// The environment of every `wendrix` process a black-box test starts: nothing of
// the caller's but PATH; HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and
// XDG_RUNTIME_DIR inside the test's own directory; and a disabled session bus, so
// no Secret Service answers and the vault key stays in the data directory's
// credentials.json. A test never touches the user's keyring, settings or data.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace wendrix::testing {

// The variables for a process whose directories live under `root` (created here).
// HOME is `root` itself and the configuration is `root/config`.
inline std::map<std::string, std::string> isolated_environment(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  const fs::path runtime = root / "runtime";
  for (const char* sub : {"config", "share", "cache"}) fs::create_directories(root / sub);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);  // as XDG requires
  const char* path = std::getenv("PATH");
  return {
      {"PATH", path && *path ? path : "/usr/local/bin:/usr/bin:/bin"},
      {"HOME", root.string()},
      {"XDG_CONFIG_HOME", (root / "config").string()},
      {"XDG_DATA_HOME", (root / "share").string()},
      {"XDG_CACHE_HOME", (root / "cache").string()},
      {"XDG_RUNTIME_DIR", runtime.string()},
      {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
      {"LANG", "C.UTF-8"},
  };
}

}  // namespace wendrix::testing
