// Credential stores: in memory, a private file, and the Secret Service (libsecret),
// plus the choice between the last two, remembered in the data directory.
#include "core/credential_store.h"

#include <fcntl.h>
#include <libsecret/secret.h>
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

namespace wendrix {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMarkerName = "credential-store";
constexpr const char* kFileName = "credentials.json";
constexpr std::string_view kSecretServiceKind = "secret-service";
constexpr std::string_view kFileKind = "file";

// How long a Secret Service may take to answer the probe, D-Bus activation included.
// Generous: a wrong "no answer" on the first start would pick the file for good.
constexpr int kProbeTimeoutMs = 10000;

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
// Secret Service

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct GVariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct GHashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

const SecretSchema* wendrix_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "app.wendrix.client";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"item", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"data-dir", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

bool is_utf8(const std::string& s) { return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr); }

struct Probe {
  bool answers = false;
  std::string why_not;  // set when !answers
};

// Whether a Secret Service answers on the session bus. Without a configured bus it fails
// at once, so GLib never tries to autolaunch one or waits for a time-out.
Probe probe_secret_service() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') {
    // GLib's own fallback when the variable is unset: the per-user bus socket.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime == nullptr || *runtime == '\0' ||
        ::stat((fs::path(runtime) / "bus").c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
      return {false, "no D-Bus session bus"};
    }
  }
  GError* raw = nullptr;
  std::unique_ptr<GDBusConnection, GObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  ErrorPtr error(raw);
  if (!bus) return {false, std::string("the D-Bus session bus does not answer: ") + error->message};
  // The shared connection would otherwise end the process when the bus goes away.
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);

  // A real call on the Secret Service interface, which also activates an installed service.
  raw = nullptr;
  std::unique_ptr<GVariant, GVariantUnref> reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.DBus.Properties",
      "Get", g_variant_new("(ss)", "org.freedesktop.Secret.Service", "Collections"), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, nullptr, &raw));
  error.reset(raw);
  if (!reply) return {false, std::string("no Secret Service on the session bus: ") + error->message};

  raw = nullptr;
  std::unique_ptr<SecretService, GObjectUnref> service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw));
  error.reset(raw);
  if (!service) return {false, std::string("the Secret Service cannot be used: ") + error->message};
  return {true, {}};
}

struct SecretValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};

// Owns the list returned by secret_service_search_sync and the items in it.
struct ItemList {
  GList* items = nullptr;
  ItemList() = default;
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

class SecretServiceCredentialStore final : public CredentialStore {
 public:
  explicit SecretServiceCredentialStore(std::string data_dir) : data_dir_(std::move(data_dir)) {}

  // Searches and loads the item itself, because secret_password_lookup answers "nothing"
  // when the item exists but its keyring stays locked (e.g. the unlock prompt was dismissed).
  std::optional<std::string> read(const std::string& item) override {
    auto service = get_service("read", item);
    ItemList found;
    search(service.get(), item, SECRET_SEARCH_UNLOCK, found, "read");
    if (found.items == nullptr) return std::nullopt;
    auto* entry = static_cast<SecretItem*>(found.items->data);
    if (secret_item_get_locked(entry)) fail_locked("read", item);
    GError* raw = nullptr;
    const gboolean loaded = secret_item_load_secret_sync(entry, nullptr, &raw);
    ErrorPtr error(raw);
    if (!loaded || error) fail("read", item, error.get());
    std::unique_ptr<SecretValue, SecretValueUnref> secret(secret_item_get_secret(entry));
    if (!secret) fail("read", item, nullptr);
    gsize length = 0;
    const gchar* bytes = secret_value_get(secret.get(), &length);
    return std::string(bytes, length);
  }

  void write(const std::string& item, const std::string& value) override {
    // The service takes C text: an embedded NUL would silently cut the value short.
    if (value.find('\0') != std::string::npos) {
      throw CredentialStoreError("Cannot store \"" + item + "\" in the Secret Service: the value contains a NUL");
    }
    auto attributes = attributes_for(item);
    const std::string label = "Wendrix " + item + " (" + data_dir_ + ")";
    GError* raw = nullptr;
    const gboolean ok = secret_password_storev_sync(wendrix_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                                    label.c_str(), value.c_str(), nullptr, &raw);
    ErrorPtr error(raw);
    if (!ok || error) fail("store", item, error.get());
  }

  // Deletes every match itself, so that a locked one fails instead of being skipped.
  void erase(const std::string& item) override {
    auto service = get_service("remove", item);
    ItemList found;
    search(service.get(), item, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), found,
           "remove");
    for (GList* l = found.items; l != nullptr; l = l->next) {
      auto* entry = static_cast<SecretItem*>(l->data);
      if (secret_item_get_locked(entry)) fail_locked("remove", item);
      GError* raw = nullptr;
      const gboolean deleted = secret_item_delete_sync(entry, nullptr, &raw);
      ErrorPtr error(raw);
      if (!deleted || error) fail("remove", item, error.get());
    }
  }

  std::string backend() const override { return std::string(kSecretServiceKind); }

 private:
  // Borrows the strings: valid while `item` and data_dir_ live.
  std::unique_ptr<GHashTable, GHashTableUnref> attributes_for(const std::string& item) const {
    // Attributes travel as D-Bus strings, which must be UTF-8.
    if (!is_utf8(item) || !is_utf8(data_dir_)) {
      throw CredentialStoreError("Cannot use the Secret Service for \"" + item + "\" in " + data_dir_ +
                                 ": the item name and data directory must be UTF-8 text");
    }
    std::unique_ptr<GHashTable, GHashTableUnref> table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("item"), const_cast<char*>(item.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("data-dir"), const_cast<char*>(data_dir_.c_str()));
    return table;
  }

  static std::unique_ptr<SecretService, GObjectUnref> get_service(const char* verb, const std::string& item) {
    GError* raw = nullptr;
    std::unique_ptr<SecretService, GObjectUnref> service(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    ErrorPtr error(raw);
    if (!service) fail(verb, item, error.get());
    return service;
  }

  // Matches locked and unlocked items alike; unlocking is tried, its failure is not an error here.
  void search(SecretService* service, const std::string& item, SecretSearchFlags flags, ItemList& out,
              const char* verb) const {
    auto attributes = attributes_for(item);
    GError* raw = nullptr;
    out.items = secret_service_search_sync(service, wendrix_schema(), attributes.get(), flags, nullptr, &raw);
    ErrorPtr error(raw);
    if (error) fail(verb, item, error.get());
  }

  [[noreturn]] static void fail(const char* verb, const std::string& item, const GError* error) {
    throw CredentialStoreError("Cannot " + std::string(verb) + " \"" + item + "\" in the Secret Service: " +
                               (error != nullptr ? error->message : "unknown error"));
  }

  [[noreturn]] static void fail_locked(const char* verb, const std::string& item) {
    throw CredentialStoreError("Cannot " + std::string(verb) + " \"" + item +
                               "\" in the Secret Service: its keyring is locked; unlock it and try again");
  }

  std::string data_dir_;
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
  if (kind != kSecretServiceKind && kind != kFileKind) {
    throw CredentialStoreError(path.string() + " does not name a known credential store (\"secret-service\" or \"file\")");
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

  std::optional<Probe> probe;
  auto kind = read_marker(dir);
  if (!kind) {
    probe = is_utf8(dir.string()) ? probe_secret_service()
                                   : Probe{false, "the data directory path is not UTF-8 text"};
    auto [recorded, chose] = create_marker(dir, probe->answers ? kSecretServiceKind : kFileKind);
    if (chose && recorded == kFileKind) {
      std::fprintf(stderr, "wendrix: no Secret Service answered; keeping credentials in %s (readable only by you)\n",
                   (dir / kFileName).c_str());
    }
    kind = recorded;
  }

  if (*kind == kFileKind) return std::make_unique<FileCredentialStore>(dir);

  if (!probe || !probe->answers) probe = probe_secret_service();
  if (!probe->answers) {
    throw CredentialStoreError("The Secret Service holding Wendrix's keys does not answer (" + probe->why_not +
                               "). Start the desktop keyring and try again; " + (dir / kMarkerName).string() +
                               " records that this data directory keeps its keys there.");
  }
  return std::make_unique<SecretServiceCredentialStore>(dir.string());
}

}  // namespace wendrix
