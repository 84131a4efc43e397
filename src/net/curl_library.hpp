#pragma once

#include <curl/curl.h>

#include "util/dynamic_library.hpp"
#include "util/error.hpp"

namespace eqo::net {

// Every libcurl function the program calls.
// clang-format off
#define EQO_CURL_FUNCTIONS(X) \
  X(curl_global_init) \
  X(curl_version_info) \
  X(curl_easy_init) \
  X(curl_easy_cleanup) \
  X(curl_easy_setopt) \
  X(curl_easy_getinfo) \
  X(curl_easy_strerror) \
  X(curl_slist_append) \
  X(curl_slist_free_all) \
  X(curl_multi_init) \
  X(curl_multi_cleanup) \
  X(curl_multi_add_handle) \
  X(curl_multi_remove_handle) \
  X(curl_multi_perform) \
  X(curl_multi_poll) \
  X(curl_multi_wakeup) \
  X(curl_multi_info_read) \
  X(curl_multi_strerror) \
  X(curl_url) \
  X(curl_url_set) \
  X(curl_url_get) \
  X(curl_url_cleanup) \
  X(curl_free) \
  X(curl_mime_init) \
  X(curl_mime_free) \
  X(curl_mime_addpart) \
  X(curl_mime_name) \
  X(curl_mime_data) \
  X(curl_mime_filedata) \
  X(curl_mime_filename) \
  X(curl_mime_type)
// clang-format on

struct CurlLibrary {
  EQO_CURL_FUNCTIONS(EQO_DECLARE_FUNCTION)
};

// libcurl, opened and globally initialised on the first call; later calls
// return the same table (or the same error). Thread-safe.
Result<const CurlLibrary*> loadCurl();

}  // namespace eqo::net
