#include "native/desktop_launcher.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <vector>

namespace wendrix {

namespace {

// The directory of this executable: /proc/self/exe names it whatever the
// working directory or PATH was.
std::filesystem::path own_directory(const char* argv0) {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) return self.parent_path();
  return std::filesystem::absolute(argv0).parent_path();
}

}  // namespace

int start_desktop_application(const char* argv0, const std::optional<std::string>& data_dir) {
  const std::string program = (own_directory(argv0) / "wendrix-desktop").string();
  // argv[0] stays the user's command: GTK names the application (and its
  // windows' class) after it.
  std::vector<std::string> args{argv0};
  if (data_dir) {
    args.emplace_back("--data-dir");
    args.push_back(*data_dir);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  std::cerr << "Cannot start the desktop application " << program << ": " << std::strerror(errno) << std::endl;
  return 1;
}

}  // namespace wendrix
