#include "net/curl_library.hpp"

#include <memory>

#include "util/casefold.hpp"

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

Result<bool> isAbsoluteHttpURL(const std::string& url) {
  const CurlLibrary& curl = *EQO_TRY(loadCurl());
  std::unique_ptr<CURLU, decltype(curl.curl_url_cleanup)> parsed(curl.curl_url(),
                                                                 curl.curl_url_cleanup);
  if (!parsed || curl.curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(),
                                   CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return false;
  }
  char* scheme = nullptr;
  char* host = nullptr;
  bool ok = curl.curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl.curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            host[0] != '\0' && (equalFold(scheme, "http") || equalFold(scheme, "https"));
  curl.curl_free(scheme);
  curl.curl_free(host);
  return ok;
}

}  // namespace eqo::net
