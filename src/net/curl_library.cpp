#include "net/curl_library.hpp"

namespace eqo::net {
namespace {

Result<CurlLibrary> open() {
  auto library = EQO_TRY(DynamicLibrary::open("libcurl.so.4", "libcurl4"));
  CurlLibrary api;
#define EQO_BIND(name) EQO_CHECK(library.bind(api.name, #name));
  EQO_CURL_FUNCTIONS(EQO_BIND)
#undef EQO_BIND
  if (CURLcode code = api.curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return failf("libcurl: global init: {}", api.curl_easy_strerror(code));
  }
  return api;
}

}  // namespace

Result<const CurlLibrary*> loadCurl() {
  // Loaded once and kept for the life of the process, like a linked library.
  static const Result<CurlLibrary> loaded = open();
  if (!loaded) return fail(loaded.error());
  return &*loaded;
}

}  // namespace eqo::net
