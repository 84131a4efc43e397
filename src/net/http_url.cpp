#include "net/http_url.hpp"

#include <curl/curl.h>

#include <memory>

#include "util/casefold.hpp"

namespace eqo::net {

bool isAbsoluteHttpURL(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
                     CURLUE_OK) {
    return false;
  }
  char* scheme = nullptr;
  char* host = nullptr;
  bool ok = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host[0] != '\0' &&
            (equalFold(scheme, "http") || equalFold(scheme, "https"));
  curl_free(scheme);
  curl_free(host);
  return ok;
}

}  // namespace eqo::net
