// Interface settings (keys beginning "wendrix.", plain text values), kept in
// one small JSON file of the configuration directory, so the desktop host and
// `wendrix serve` see the same settings. The file is replaced atomically and
// changed under a lock: several processes may set different keys at once.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace wendrix {

// $XDG_CONFIG_HOME/app.wendrix.client (~/.config when unset).
std::filesystem::path config_dir();

class SettingsFile {
 public:
  explicit SettingsFile(std::filesystem::path file);

  // Throws std::runtime_error when the file exists but cannot be read.
  std::optional<std::string> get(const std::string& key) const;
  // Write through at once; throw std::runtime_error with the system's text.
  void set(const std::string& key, const std::string& value);
  void remove(const std::string& key);
  std::map<std::string, std::string> all() const;

 private:
  void ensure_dir() const;
  void write(const std::map<std::string, std::string>& values) const;
  std::filesystem::path file_;
};

}  // namespace wendrix
