// The Secret Service (libsecret) as the system credential store on Linux.
// Items carry the schema "app.wendrix.client" with the attributes "item" and
// "data-dir", so data directories never share items.
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/system_credential_store.h"

namespace wendrix {

const char* const kSystemCredentialStoreKind = "secret-service";
const char* const kSystemCredentialStoreName = "Secret Service";

namespace {

namespace fs = std::filesystem;

// How long a Secret Service may take to answer the probe, D-Bus activation included.
// Generous: a wrong "no answer" on the first start would pick the file for good.
constexpr int kProbeTimeoutMs = 10000;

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

// Whether a Secret Service answers on the session bus. Without a configured bus it fails
// at once, so GLib never tries to autolaunch one or waits for a time-out.
SystemCredentialStoreProbe probe_secret_service() {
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

  std::string backend() const override { return kSystemCredentialStoreKind; }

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

}  // namespace

SystemCredentialStoreProbe probe_system_credential_store() { return probe_secret_service(); }

std::optional<std::string> system_credential_store_refuses(const std::string& data_dir) {
  // Attributes travel as D-Bus strings, which must be UTF-8.
  if (!is_utf8(data_dir)) return "the data directory path is not UTF-8 text";
  return std::nullopt;
}

std::unique_ptr<CredentialStore> make_system_credential_store(const std::string& data_dir) {
  return std::make_unique<SecretServiceCredentialStore>(data_dir);
}

}  // namespace wendrix
