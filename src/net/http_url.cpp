/*
 * Lets libcurl parse the URL, then reads back scheme and host; a URL that does not parse is false,
 * not an error.
 */
#include "net/http_url.hpp"

#include <memory>

#include "net/curl_library.hpp"
#include "util/casefold.hpp"

namespace eqo::net {

Result<bool> isAbsoluteHttpURL(const std::string& url) {
  const CurlLibrary& curl = *EQO_TRY(loadCurl());
  std::unique_ptr<CURLU, decltype(curl.curl_url_cleanup)> parsed(curl.curl_url(),
                                                                 curl.curl_url_cleanup);
  // The flag lets other schemes parse too, so the comparison below decides about them.
  if (!parsed || curl.curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(),
                                   CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return false;
  }
  // Null at first, because the && chain may stop before setting them and curl_free ignores null.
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
