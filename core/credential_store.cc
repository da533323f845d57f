// Credential stores: in memory and a private file, plus the choice between the
// file and the system's store (system_credential_store.h), remembered in the
// data directory.
#include "core/credential_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/owned_fd.h"
#include "core/system_credential_store.h"

namespace wendrix {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMarkerName = "credential-store";
constexpr const char* kFileName = "credentials.json";
constexpr std::string_view kFileKind = "file";

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Clears a buffer that held secrets before its memory is released.
void wipe(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

// The whole content of a regular file; std::nullopt when it does not exist.
// Anything else that keeps it from being read throws.
std::optional<std::string> read_whole_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) {
    const int err = errno;
    if (err == ENOENT) return std::nullopt;
    throw CredentialStoreError("Cannot open " + path.string() + ": " + errno_text(err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    throw CredentialStoreError("Cannot inspect " + path.string() + ": " + errno_text(errno));
  }
  if (!S_ISREG(st.st_mode)) throw CredentialStoreError(path.string() + " is not a regular file");
  std::string content;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      explicit_bzero(buf, sizeof buf);
      wipe(content);
      throw CredentialStoreError("Cannot read " + path.string() + ": " + errno_text(err));
    }
    content.append(buf, static_cast<std::size_t>(n));
  }
  explicit_bzero(buf, sizeof buf);
  return content;
}

// Creates `dir` (mode 0700) and its missing parents; an existing directory is left as is.
void ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  if (dir.has_parent_path()) {
    fs::create_directories(dir.parent_path(), ec);
    if (ec) {
      throw CredentialStoreError("Cannot create " + dir.parent_path().string() + ": " + ec.message());
    }
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    throw CredentialStoreError("Cannot create " + dir.string() + ": " + errno_text(errno));
  }
  if (!fs::is_directory(dir, ec)) throw CredentialStoreError(dir.string() + " is not a directory");
}

// ---------------------------------------------------------------------------------------
// Memory

class MemoryCredentialStore final : public CredentialStore {
 public:
  std::optional<std::string> read(const std::string& item) override {
    const auto it = items_.find(item);
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  void write(const std::string& item, const std::string& value) override { items_[item] = value; }
  void erase(const std::string& item) override { items_.erase(item); }
  std::string backend() const override { return "memory"; }

 private:
  std::map<std::string, std::string> items_;
};

// ---------------------------------------------------------------------------------------
// File: one JSON object {item: value}, mode 0600, replaced atomically on every change.

class FileCredentialStore final : public CredentialStore {
 public:
  explicit FileCredentialStore(fs::path dir) : dir_(std::move(dir)), file_(dir_ / kFileName) {}

  std::optional<std::string> read(const std::string& item) override {
    auto items = load();
    const auto it = items.find(item);
    if (it == items.end()) return std::nullopt;
    return it->second;
  }

  void write(const std::string& item, const std::string& value) override {
    ensure_private_dir(dir_);
    // Another process may write the other item meanwhile (a sign-in stores the
    // session and the key): read, change and replace under the lock.
    const auto lock = lock_file();
    // Loads first: a file that cannot be read must fail the write, never be overwritten.
    auto items = load();
    items[item] = value;
    save(items);
  }

  void erase(const std::string& item) override {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file_, ec))) return;  // no file, nothing to erase
    const auto lock = lock_file();
    auto items = load();
    if (items.erase(item) == 0) return;
    save(items);
  }

  std::string backend() const override { return std::string(kFileKind); }

 private:
  using Items = std::map<std::string, std::string>;

  Items load() const {
    auto content = read_whole_file(file_);
    if (!content) return {};
    // Parse errors are not passed on: they can quote the content.
    auto doc = nlohmann::json::parse(*content, nullptr, /*allow_exceptions=*/false);
    wipe(*content);
    if (!doc.is_object()) {
      throw CredentialStoreError("The credential file " + file_.string() +
                                 " is damaged (not a JSON object); it was left untouched");
    }
    Items items;
    for (auto& [key, value] : doc.items()) {
      if (!value.is_string()) {
        throw CredentialStoreError("The credential file " + file_.string() +
                                   " is damaged (a value is not text); it was left untouched");
      }
      items.emplace(key, value.get<std::string>());
    }
    return items;
  }

  std::unique_ptr<FileLock> lock_file() const {
    try {
      return std::make_unique<FileLock>(file_);
    } catch (const std::system_error& e) {
      throw CredentialStoreError(e.what());
    }
  }

  void save(const Items& items) const {
    std::string text;
    try {
      text = nlohmann::json(items).dump();
    } catch (const nlohmann::json::exception&) {
      throw CredentialStoreError("Cannot store an item name or value that is not UTF-8 text in " + file_.string());
    }
    try {
      write_file_atomically(file_, text, {.mode = 0600, .keep_mode = false});
    } catch (const std::system_error& e) {
      wipe(text);
      throw CredentialStoreError(e.what());
    }
    wipe(text);
  }

  fs::path dir_;
  fs::path file_;
};

// ---------------------------------------------------------------------------------------
// The remembered choice

// The backend named by the marker in `dir`; std::nullopt when there is no marker.
std::optional<std::string> read_marker(const fs::path& dir) {
  const fs::path path = dir / kMarkerName;
  auto content = read_whole_file(path);
  if (!content) return std::nullopt;
  std::string kind = *content;
  while (!kind.empty() && (kind.back() == '\n' || kind.back() == '\r' || kind.back() == ' ')) kind.pop_back();
  if (kind != kSystemCredentialStoreKind && kind != kFileKind) {
    throw CredentialStoreError(path.string() + " does not name a known credential store (\"" +
                               kSystemCredentialStoreKind + "\" or \"file\")");
  }
  return kind;
}

// Records `kind` unless a marker already exists (another start may have chosen meanwhile);
// returns the kind now recorded and whether it was this call that recorded it.
std::pair<std::string, bool> create_marker(const fs::path& dir, std::string_view kind) {
  const fs::path path = dir / kMarkerName;
  bool created = false;
  try {
    created = write_file_atomically(path, std::string(kind) + "\n", {.mode = 0600, .keep_mode = false, .replace = false});
  } catch (const std::system_error& e) {
    throw CredentialStoreError(e.what());
  }
  if (created) return {std::string(kind), true};
  auto existing = read_marker(dir);
  if (!existing) throw CredentialStoreError(path.string() + " vanished while it was being read");
  return {*existing, false};
}

}  // namespace

std::unique_ptr<CredentialStore> make_memory_credential_store() { return std::make_unique<MemoryCredentialStore>(); }

std::unique_ptr<CredentialStore> open_credential_store(const fs::path& data_dir) {
  if (data_dir.empty()) throw CredentialStoreError("No data directory was given for the credential store");
  ensure_private_dir(data_dir);
  // One directory has one set of items however it is spelled (relative, "..", symlinks).
  std::error_code ec;
  const fs::path dir = fs::canonical(data_dir, ec);
  if (ec) throw CredentialStoreError("Cannot resolve " + data_dir.string() + ": " + ec.message());

  std::optional<SystemCredentialStoreProbe> probe;
  auto kind = read_marker(dir);
  if (!kind) {
    const auto refused = system_credential_store_refuses(dir.string());
    probe = refused ? SystemCredentialStoreProbe{false, *refused} : probe_system_credential_store();
    auto [recorded, chose] = create_marker(dir, probe->answers ? kSystemCredentialStoreKind : kFileKind);
    if (chose && recorded == kFileKind) {
      std::fprintf(stderr, "wendrix: no %s answered; keeping credentials in %s (readable only by you)\n",
                   kSystemCredentialStoreName, (dir / kFileName).c_str());
    }
    kind = recorded;
  }

  if (*kind == kFileKind) return std::make_unique<FileCredentialStore>(dir);

  if (!probe || !probe->answers) probe = probe_system_credential_store();
  if (!probe->answers) {
    throw CredentialStoreError("The " + std::string(kSystemCredentialStoreName) +
                               " holding Wendrix's keys does not answer (" + probe->why_not +
                               "). Start the desktop keyring and try again; " + (dir / kMarkerName).string() +
                               " records that this data directory keeps its keys there.");
  }
  return make_system_credential_store(dir.string());
}

}  // namespace wendrix
