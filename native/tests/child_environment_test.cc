// The `wendrix` processes the black-box tests start see nothing of the developer's
// session: no session bus and runtime directory of the caller (which would put vault
// keys into the login keyring), no HOME or XDG directories outside the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "core/tests/store_fixture.h"
#include "native/tests/cli_runner.h"
#include "native/tests/serve_process.h"

namespace wendrix {
namespace {

namespace fs = std::filesystem;

// Sets variables of this process for the scope, as a developer's desktop session has them.
class CallerSession {
 public:
  explicit CallerSession(const std::map<std::string, std::string>& vars) {
    for (const auto& [k, v] : vars) {
      const char* old = std::getenv(k.c_str());
      saved_[k] = old ? std::optional<std::string>(old) : std::nullopt;
      setenv(k.c_str(), v.c_str(), 1);
    }
  }
  ~CallerSession() {
    for (const auto& [k, v] : saved_) v ? setenv(k.c_str(), v->c_str(), 1) : unsetenv(k.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

const std::map<std::string, std::string> kCallerSession = {
    {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/caller-session/bus"},
    {"XDG_RUNTIME_DIR", "/caller-session/runtime"},
    {"XDG_CONFIG_HOME", "/caller-session/config"},
    {"XDG_DATA_HOME", "/caller-session/share"},
    {"XDG_CACHE_HOME", "/caller-session/cache"},
    {"WENDRIX_DATA_DIR", "/caller-session/data"},
    {"LANGUAGE", "ru"},
};

std::map<std::string, std::string> parse_env(const std::string& text) {
  std::map<std::string, std::string> vars;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) vars[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return vars;
}

// Checks the environment a child printed: isolated under `root`, nothing of the caller's.
void expect_isolated(const std::map<std::string, std::string>& seen, const fs::path& root) {
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.at("DBUS_SESSION_BUS_ADDRESS"), "disabled:");
  for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    ASSERT_TRUE(seen.count(name)) << name;
    EXPECT_EQ(seen.at(name).rfind(root.string(), 0), 0u) << name << "=" << seen.at(name);
  }
  EXPECT_EQ(seen.count("WENDRIX_DATA_DIR"), 0u);
  EXPECT_EQ(seen.count("LANGUAGE"), 0u);
  EXPECT_EQ(seen.at("PATH"), std::getenv("PATH"));
  for (const auto& [k, v] : seen) EXPECT_EQ(v.find("/caller-session"), std::string::npos) << k << "=" << v;
}

TEST(ChildEnvironment, TheCliRunnerPassesNothingOfTheCallersSessionOn) {
  testing::TempDir dir;
  const CallerSession session(kCallerSession);
  const auto dump = dir.path() / "env.txt";
  // `sh -c` runs in place of the binary, which it receives as $0 and ignores.
  const auto r = testing::run_wendrix(dir.path(), "sh -c " + testing::quote("env >" + dump.string()) + " ", "state",
                                      dir.path() / "data");
  ASSERT_EQ(r.code, 0) << r.err;
  expect_isolated(parse_env(testing::slurp(dump)), dir.path());

  // The real binary keeps its vault key in the data directory, not in a keyring.
  const auto state = testing::run_wendrix(dir.path(), "", "state", dir.path() / "data");
  ASSERT_EQ(state.code, 0) << state.err;
  EXPECT_EQ(testing::slurp(dir.path() / "data" / "credential-store"), "file\n");
  EXPECT_TRUE(fs::exists(dir.path() / "data" / "credentials.json"));
}

TEST(ChildEnvironment, ServeProcessPassesNothingOfTheCallersSessionOn) {
  testing::TempDir dir;
  const CallerSession session(kCallerSession);
  const auto dump = dir.path() / "env.txt";
  {
    testing::ServeProcess child(dir.path(), {}, {"sh", "-c", "env >" + dump.string()});
    child.stop();
  }
  expect_isolated(parse_env(testing::slurp(dump)), dir.path());
}

TEST(ChildEnvironment, ATestsOwnVariablesWinOverTheIsolatedOnes) {
  testing::TempDir dir;
  const auto cli_dump = dir.path() / "cli.txt";
  testing::run_wendrix(dir.path(), "DBUS_SESSION_BUS_ADDRESS= LANG=ru_RU.UTF-8 sh -c " +
                                       testing::quote("env >" + cli_dump.string()) + " ",
                       "state", dir.path() / "data");
  const auto serve_dump = dir.path() / "serve.txt";
  {
    testing::ServeProcess child(dir.path(), {{"DBUS_SESSION_BUS_ADDRESS", ""}, {"LANG", "ru_RU.UTF-8"}},
                                {"sh", "-c", "env >" + serve_dump.string()});
    child.stop();
  }
  for (const auto& dump : {cli_dump, serve_dump}) {
    const auto seen = parse_env(testing::slurp(dump));
    ASSERT_FALSE(seen.empty()) << dump;
    EXPECT_EQ(seen.at("DBUS_SESSION_BUS_ADDRESS"), "") << dump;
    EXPECT_EQ(seen.at("LANG"), "ru_RU.UTF-8") << dump;
  }
}

}  // namespace
}  // namespace wendrix
