// Loading libetpan: dlopen and one dlsym per function, all or nothing.
#include "mail/etpan_library.h"

#include <dlfcn.h>

#include <string>

#include "mail/imap_client.h"

namespace tattlo {

namespace {

struct Loaded {
  EtpanLibrary library;
  std::string error;  // empty when every function was found
};

Loaded Load() {
  Loaded loaded;
  void* handle = dlopen(kEtpanLibrary, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    loaded.error = std::string("The IMAP library ") + kEtpanLibrary +
                   " cannot be loaded (install the package libetpan20): " +
                   (why != nullptr ? why : "not found");
    return loaded;
  }
#define TATTLO_ETPAN_LOOKUP(name)                                                          \
  loaded.library.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));        \
  if (loaded.library.name == nullptr && loaded.error.empty()) {                           \
    loaded.error = std::string("The IMAP library ") + kEtpanLibrary + " has no " + #name; \
  }
  TATTLO_ETPAN_FUNCTIONS(TATTLO_ETPAN_LOOKUP)
#undef TATTLO_ETPAN_LOOKUP
  // The library stays loaded for the life of the process, as its objects may.
  return loaded;
}

}  // namespace

const EtpanLibrary& Etpan() {
  static const Loaded loaded = Load();
  if (!loaded.error.empty()) throw EImapError(loaded.error + ".");
  return loaded.library;
}

}  // namespace tattlo
