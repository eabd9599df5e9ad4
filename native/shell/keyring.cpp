/*
 * Keeps named secrets in the desktop keyring or in a JSON file. Storing, reading and removing
 * first check the name, then take the mutex, then ask resolved_backend() which place to use, and
 * that answer holds for the life of the object. Storing writes to one place only, while reading
 * falls back to the file when the keyring has no entry and removing clears both. Changes to the
 * file load the whole map, alter one member and write all of it back, which the mutex keeps from
 * interleaving within one store object.
 */
#include "shell/keyring.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/file_operations.hpp"
#include "platform/file_reading.hpp"
#include "records/json.hpp"

namespace tovrane::shell {

namespace fs = std::filesystem;

namespace {

constexpr const char* secrets_bus_name = "org.freedesktop.secrets";

// The fallback file holds a few provider keys.
constexpr std::size_t key_file_limit = 16 << 20;

// The schema is static because callers get a pointer to it. The entry with a null name ends the
// attribute list. With SECRET_SCHEMA_NONE the schema name takes part in matching, so renaming it
// would make keys already stored impossible to find.
const SecretSchema* key_schema() {
  static const SecretSchema schema = {
      "app.tovrane.ProviderKey",
      SECRET_SCHEMA_NONE,
      {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

// Compares explicit ASCII ranges, so the result does not depend on the locale. "main_key.1"
// passes; "a/b", an empty name and one of 65 characters fail.
Result<void> check_name(const std::string& name) {
  bool plain = !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
  if (!plain) return make_error("A key name is 1 to 64 letters, digits, '-', '_' or '.'.");
  return {};
}

// Takes ownership of the error and frees it, so the caller must not touch it afterwards. A null
// error gives "unknown error".
std::string take_error(GError* error, const char* what) {
  std::string text = std::string(what) + ": " + (error ? error->message : "unknown error");
  if (error) g_error_free(error);
  return text;
}

// The wanted argument also selects the reply's type: null expects a single boolean, anything else
// a list of strings to search. It has to fit the method called, because g_variant_get requires a
// matching format. A failed call, or one that takes over 2000 ms, counts as false.
bool bus_call_bool(GDBusConnection* bus, const char* method, GVariant* parameters, const char* wanted) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                                  parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (!reply) {
    if (error) g_error_free(error);
    return false;
  }
  bool found = false;
  if (wanted == nullptr) {
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    found = owned;
  } else {
    GVariantIter* names = nullptr;
    g_variant_get(reply, "(as)", &names);
    const gchar* name = nullptr;
    // "&s" lends a pointer into the reply, so the name is not freed and is valid only until the
    // reply is released.
    while (g_variant_iter_next(names, "&s", &name))
      if (g_strcmp0(name, wanted) == 0) found = true;
    g_variant_iter_free(names);
  }
  g_variant_unref(reply);
  return found;
}

// The fallback file's members, name to secret.
Result<records::Object> read_file_map(const fs::path& file) {
  std::error_code exists_error;
  // A missing file counts as one without keys, so the first store starts from an empty object.
  if (!fs::exists(file, exists_error)) return records::Object{};
  auto text = platform::read_file(file, key_file_limit);
  if (!text.ok()) return make_error("Could not read the key file " + file.string() + ": " + text.error.message());
  auto parsed = records::parse(text.bytes);
  // An error rather than an empty object: store() stops here instead of replacing an unreadable
  // file with one that holds a single key.
  if (!parsed || !parsed->is_object()) return make_error("The key file " + file.string() + " is not a JSON object.");
  return parsed->as_object();
}

Result<void> write_file_map(const fs::path& file, const records::Object& members) {
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  if (error) return make_error("Could not create " + file.parent_path().string() + ": " + error.message());
  ::chmod(file.parent_path().c_str(), 0700);
  if (auto failed = platform::replace_file_contents(file, records::to_json(records::Value(members)), 0600))
    return make_error("Could not write the key file " + file.string() + ": " + failed.message());
  // An older file with a wider mode keeps its mode through the replace; narrow it.
  ::chmod(file.c_str(), 0600);
  return {};
}

}  // namespace

bool secret_service_available() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    if (error) g_error_free(error);
    return false;
  }
  // A service that is not running but that the bus can start counts too; the second question is
  // asked only when the first says no.
  bool available = bus_call_bool(bus, "NameHasOwner", g_variant_new("(s)", secrets_bus_name), nullptr) ||
                   bus_call_bool(bus, "ListActivatableNames", nullptr, secrets_bus_name);
  g_object_unref(bus);
  return available;
}

// Does not contact the bus; an automatic backend is settled at the first operation that needs it.
ProviderKeyStore::ProviderKeyStore(fs::path data_folder, Backend backend)
    : data_folder_(std::move(data_folder)), backend_(backend) {}

fs::path ProviderKeyStore::fallback_file() const { return data_folder_ / "secrets" / "provider-keys.json"; }

// Call with mutex_ held, as it may write backend_. A keyring that appears after the choice fell on
// the file is not noticed by this object.
ProviderKeyStore::Backend ProviderKeyStore::resolved_backend() {
  if (backend_ == Backend::automatic) backend_ = secret_service_available() ? Backend::keyring : Backend::file;
  return backend_;
}

Result<void> ProviderKeyStore::store(const std::string& name, const std::string& secret) {
  TRY_VOID(check_name(name));
  std::lock_guard lock(mutex_);
  if (resolved_backend() == Backend::keyring) {
    GError* error = nullptr;
    std::string label = "Tovrane provider key " + name;
    // The final null ends the attribute list. Storing under a name that already exists updates
    // that item.
    if (!secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                                    &error, "name", name.c_str(), nullptr))
      return make_error(take_error(error, "Could not store the key in the keyring"));
    return {};
  }
  if (data_folder_.empty()) return make_error("The application data folder is unknown.");
  auto members = TRY(read_file_map(fallback_file()));
  // Overwriting in place keeps a name from appearing twice in the file.
  if (auto* existing = members.find(name))
    *existing = records::Value(secret);
  else
    members.push_back(name, records::Value(secret));
  return write_file_map(fallback_file(), members);
}

Result<std::optional<std::string>> ProviderKeyStore::read(const std::string& name) {
  TRY_VOID(check_name(name));
  std::lock_guard lock(mutex_);
  if (resolved_backend() == Backend::keyring) {
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(key_schema(), nullptr, &error, "name", name.c_str(), nullptr);
    // A null result means either no such key or a failure; only the error tells them apart.
    if (error) return make_error(take_error(error, "Could not read the key from the keyring"));
    if (found) {
      std::string secret(found);
      // Frees with libsecret's own function, which clears the memory first.
      secret_password_free(found);
      return std::optional<std::string>(std::move(secret));
    }
  }
  // Also reached when the keyring has no entry. An unknown folder means no key here, whereas
  // store() reports an error for it.
  if (data_folder_.empty()) return std::optional<std::string>();
  auto members = TRY(read_file_map(fallback_file()));
  const records::Value* value = members.find(name);
  if (!value || !value->is_string()) return std::optional<std::string>();
  return std::optional<std::string>(value->as_string());
}

Result<void> ProviderKeyStore::remove(const std::string& name) {
  TRY_VOID(check_name(name));
  std::lock_guard lock(mutex_);
  if (resolved_backend() == Backend::keyring) {
    GError* error = nullptr;
    secret_password_clear_sync(key_schema(), nullptr, &error, "name", name.c_str(), nullptr);
    if (error) return make_error(take_error(error, "Could not remove the key from the keyring"));
  }
  // Continues to the file after the keyring too; otherwise read() would go on finding an older
  // copy there.
  if (data_folder_.empty()) return {};
  auto members = TRY(read_file_map(fallback_file()));
  // Nothing was erased, so nothing is written, and removing an unknown name creates no file or
  // folder.
  if (!members.erase(name)) return {};
  return write_file_map(fallback_file(), members);
}

// Tells where store() would write now; a key saved earlier in the file may still be there when
// this says "keyring".
Result<std::string> ProviderKeyStore::location() {
  std::lock_guard lock(mutex_);
  if (resolved_backend() == Backend::keyring) return std::string("keyring");
  if (data_folder_.empty()) return make_error("The application data folder is unknown.");
  return fallback_file().string();
}

}  // namespace tovrane::shell
