// The desktop's secret service through libsecret. The library (with GLib and GIO) is loaded
// on first use, so a command that never needs the secret service does not pay for loading
// it: tattlo-cli starts once for every message a mail filter hands it.
#include <dlfcn.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>

#include "config/mailbox_accounts.h"
#include "config/secret_store.h"

namespace tattlo {

namespace {

constexpr char kLibrary[] = "libsecret-1.so.0";

// The functions used, looked up in the loaded library (GLib's through its dependencies).
struct SecretApi {
  // decltype gives each pointer the exact type the libsecret and GLib headers declare, so calls
  // through it are type-checked as direct calls would be.
  decltype(&secret_password_lookupv_sync) lookup = nullptr;
  decltype(&secret_password_storev_sync) store = nullptr;
  decltype(&secret_password_clearv_sync) clear = nullptr;
  decltype(&secret_password_free) free_password = nullptr;
  decltype(&g_hash_table_new) table_new = nullptr;
  decltype(&g_hash_table_insert) table_insert = nullptr;
  decltype(&g_hash_table_unref) table_unref = nullptr;
  decltype(&g_str_hash) str_hash = nullptr;
  decltype(&g_str_equal) str_equal = nullptr;
  decltype(&g_error_free) error_free = nullptr;
};

template <typename F>
bool Bind(void* library, const char* name, F& function) {
  // dlsym returns a void*, which is cast to the pointer's type; a name that is not exported leaves
  // the pointer null.
  function = reinterpret_cast<F>(dlsym(library, name));
  return function != nullptr;
}

// The library stays loaded for the life of the process: GLib cannot be unloaded.
const SecretApi* LoadApi() {
  // The lambda runs once, on the first call, and function-local statics are initialised only once
  // even across threads; a failed load is cached as nullptr too, so it is never retried.
  static const SecretApi* api = []() -> const SecretApi* {
    // RTLD_NOW resolves every symbol at load, so a broken library fails here and not at a later
    // call; RTLD_LOCAL keeps its symbols reachable only through this handle.
    void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static SecretApi loaded;
    // The && chain stops at the first missing name, and then no API is handed out.
    const bool ok = Bind(library, "secret_password_lookupv_sync", loaded.lookup) &&
                    Bind(library, "secret_password_storev_sync", loaded.store) &&
                    Bind(library, "secret_password_clearv_sync", loaded.clear) &&
                    Bind(library, "secret_password_free", loaded.free_password) &&
                    Bind(library, "g_hash_table_new", loaded.table_new) &&
                    Bind(library, "g_hash_table_insert", loaded.table_insert) &&
                    Bind(library, "g_hash_table_unref", loaded.table_unref) &&
                    Bind(library, "g_str_hash", loaded.str_hash) &&
                    Bind(library, "g_str_equal", loaded.str_equal) &&
                    Bind(library, "g_error_free", loaded.error_free);
    return ok ? &loaded : nullptr;
  }();
  return api;
}

// A session bus is named: GIO would otherwise try to start one of its own.
bool SessionBusNamed() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) return *address != '\0';
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative runtime folder is rejected; the bus counts as present only when <runtime>/bus
  // exists and is a socket.
  if (runtime == nullptr || *runtime != '/') return false;
  struct stat st;
  return stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

const SecretSchema& Schema() {
  static const SecretSchema schema = [] {
    // Zero-initialised so that the attributes after the two set here stay empty; libsecret ends
    // the attribute list at the first entry without a name.
    SecretSchema s{};
    s.name = "org.tattlo.Tattlo.SmtpPassword";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"host", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return schema;
}

// The schema's attributes of an account; the strings stay the account's.
class Attributes {
 public:
  Attributes(const SecretApi& api, const SmtpAccount& account)
      : api_(api), table_(api.table_new(api.str_hash, api.str_equal)) {
    api.table_insert(table_, const_cast<char*>("host"), const_cast<char*>(account.host.c_str()));
    api.table_insert(table_, const_cast<char*>("user"), const_cast<char*>(account.user.c_str()));
  }
  ~Attributes() { api_.table_unref(table_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* Table() const { return table_; }

 private:
  const SecretApi& api_;
  GHashTable* table_;
};

// Frees a GError on every path and gives its message.
class Error {
 public:
  explicit Error(const SecretApi& api) : api_(api) {}
  ~Error() {
    if (error_ != nullptr) api_.error_free(error_);
  }
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  GError** Out() { return &error_; }
  std::string Message() const {
    return error_ != nullptr && error_->message != nullptr ? error_->message : "unknown error";
  }

 private:
  const SecretApi& api_;
  GError* error_ = nullptr;
};

class SecretServiceStore : public SecretStore {
 public:
  std::optional<std::string> Lookup(const SmtpAccount& account) override {
    const SecretApi* api = Api();
    if (api == nullptr) return std::nullopt;
    const Attributes attributes(*api, account);
    Error error(*api);
    // No cancellable is given, so the call blocks; a null result stands both for no kept password
    // and for a failure, and both read as nothing.
    gchar* found = api->lookup(&Schema(), attributes.Table(), nullptr, error.Out());
    if (found == nullptr) return std::nullopt;
    std::string password = found;
    api->free_password(found);  // wipes it first
    return password;
  }

  bool Store(const SmtpAccount& account, const std::string& password, std::string& why) override {
    // The password is handed over as a C string, so a NUL would cut it short.
    if (password.find('\0') != std::string::npos) {
      why = "the password holds a NUL byte";
      return false;
    }
    const SecretApi* api = Api();
    if (api == nullptr) {
      // Api() is null either because no bus is named or because loading failed; asking again tells
      // the two apart for the reason.
      why = SessionBusNamed() ? std::string("libsecret cannot be loaded") : "no session bus";
      return false;
    }
    const Attributes attributes(*api, account);
    Error error(*api);
    const std::string label = SecretLabel(account);
    if (api->store(&Schema(), attributes.Table(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                   password.c_str(), nullptr, error.Out())) {
      return true;
    }
    why = error.Message();
    return false;
  }

  bool Remove(const SmtpAccount& account) override {
    const SecretApi* api = Api();
    if (api == nullptr) return false;
    const Attributes attributes(*api, account);
    Error error(*api);
    api->clear(&Schema(), attributes.Table(), nullptr, error.Out());
    // Success is judged by the GError alone: clear also returns false when nothing matched, and
    // forgetting an absent password counts as done.
    return *error.Out() == nullptr;
  }

 private:
  // The bus is checked on every call before any loading, so without a bus libsecret is never
  // opened.
  static const SecretApi* Api() { return SessionBusNamed() ? LoadApi() : nullptr; }
};

}  // namespace

std::string SecretLabel(const SmtpAccount& account) {
  // An empty host gives only the prefix that ImapSecretHost puts before a mailbox's host, which
  // marks an IMAP account.
  const std::string imap = ImapSecretHost("");
  if (account.host.starts_with(imap)) {
    return "Tattlo: IMAP password of " + account.user + " at " + account.host.substr(imap.size());
  }
  return "Tattlo: SMTP password of " + account.user + " at " + account.host;
}

SecretStore& DesktopSecretStore() {
  static SecretServiceStore store;
  return store;
}

}  // namespace tattlo
