// Runs the real `wendrix` binary through the shell for black-box tests, with
// its output and error captured in files of a scratch directory. The process
// runs in isolated_environment(scratch): HOME is the scratch directory.
#pragma once

#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "native/tests/isolated_environment.h"

namespace wendrix::testing {

struct CommandResult {
  int code;
  std::string out;
  std::string err;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Single-quotes `s` for the shell.
inline std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs `env_prefix wendrix args --data-dir data_dir` with `input` on standard input.
// `env_prefix` holds shell words for `env`: assignments ("NAME=value ", which win over
// the isolated ones) and commands to run in front of the binary ("timeout 30 ").
inline CommandResult run_wendrix(const std::filesystem::path& scratch, const std::string& env_prefix,
                                 const std::string& args, const std::filesystem::path& data_dir,
                                 const std::string& input = "") {
  static std::atomic<int> counter{0};
  const auto id = std::to_string(counter++);
  const auto in = scratch / ("in" + id);
  const auto out = scratch / ("out" + id);
  const auto err = scratch / ("err" + id);
  std::ofstream(in) << input;
  std::string isolated = "env -i ";
  for (const auto& [name, value] : isolated_environment(scratch)) isolated += name + "=" + quote(value) + " ";
  const std::string cmd = isolated + env_prefix + std::string(WENDRIX_BINARY) + " " + args + " --data-dir " +
                          quote(data_dir.string()) + " <" + in.string() + " >" + out.string() + " 2>" + err.string();
  const int status = std::system(cmd.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

}  // namespace wendrix::testing
