/*
 * Keeps string settings in one JSON object file. all() reads and parses the whole file, and get()
 * reads through it. set() and remove() re-read, change and rewrite the whole map under a FileLock,
 * replacing the file atomically with mode 0600.
 */
#include "core/settings_file.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"

namespace wendrix {

// Example: with XDG_CONFIG_HOME unset and HOME=/home/u, the result is
// /home/u/.config/app.wendrix.client; with neither set, the current directory is used.
std::filesystem::path config_dir() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".config";
  } else {
    base = std::filesystem::current_path();
  }
  return base / "app.wendrix.client";
}

SettingsFile::SettingsFile(std::filesystem::path file) : file_(std::move(file)) {}

std::map<std::string, std::string> SettingsFile::all() const {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // A missing file reads as no settings; an error from exists() is treated the same way.
  if (!std::filesystem::exists(file_, ec)) return out;
  std::ifstream in(file_);
  std::stringstream text;
  text << in.rdbuf();
  // Any stream failure other than reaching end of file is a read error.
  if (!in && !in.eof()) throw std::runtime_error("Cannot read settings " + file_.string());
  const auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
  // Unparsable or non-object content throws rather than being silently replaced.
  if (!parsed.is_object()) throw std::runtime_error("The settings file " + file_.string() + " is damaged");
  for (const auto& [key, value] : parsed.items()) {
    // Non-string values are dropped here, so the next set() or remove() rewrites the file without
    // them.
    if (value.is_string()) out[key] = value.get<std::string>();
  }
  return out;
}

std::optional<std::string> SettingsFile::get(const std::string& key) const {
  const auto values = all();
  const auto it = values.find(key);
  return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
}

void SettingsFile::set(const std::string& key, const std::string& value) {
  // Another process may change another key meanwhile: read, change and write
  // under the lock, so that neither update is lost.
  ensure_dir();
  FileLock lock(file_);
  auto values = all();
  values[key] = value;
  write(values);
}

void SettingsFile::remove(const std::string& key) {
  // This unlocked check only avoids taking the lock; the locked re-read below handles a key
  // removed meanwhile by another process.
  if (!get(key)) return;  // nothing to remove: the directory is not even created
  ensure_dir();
  FileLock lock(file_);
  auto values = all();
  if (values.erase(key) == 0) return;
  write(values);
}

void SettingsFile::ensure_dir() const {
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (ec) throw std::runtime_error(file_.parent_path().string() + ": " + ec.message());
}

void SettingsFile::write(const std::map<std::string, std::string>& values) const {
  // std::map orders the keys, so the file is written sorted, indented by two spaces.
  write_file_atomically(file_, nlohmann::json(values).dump(2) + "\n", {.mode = 0600});
}

}  // namespace wendrix
