#include "vault/secret_library.hpp"

namespace eqo::vault {
namespace {

// The GLib functions are looked up through libsecret's handle, which covers
// the libraries it depends on.
Result<SecretLibrary> open() {
  auto library = EQO_TRY(DynamicLibrary::open("libsecret-1.so.0", "libsecret-1-0"));
  SecretLibrary api;
#define EQO_BIND(name) EQO_CHECK(library.bind(api.name, #name));
  EQO_SECRET_FUNCTIONS(EQO_BIND)
#undef EQO_BIND
  return api;
}

}  // namespace

Result<const SecretLibrary*> loadSecret() {
  // Loaded once and kept for the life of the process: GLib cannot be unloaded.
  static const Result<SecretLibrary> loaded = open();
  if (!loaded) return fail(loaded.error());
  return &*loaded;
}

}  // namespace eqo::vault
