/*
 * Checks that the curl functions bound at run time are usable, and how URLs are classified as
 * absolute HTTP ones. The first test loads the table, then walks an easy and a multi handle
 * through setup and teardown without performing a transfer.
 */
#include "net/curl_library.hpp"
#include "net/http_url.hpp"

#include <gtest/gtest.h>

namespace eqo::net {
namespace {

// Loading resolves every name in the table, so a misspelt one fails here;
// the calls show that the pointers reach the real functions.
TEST(CurlLibraryTest, LoadsEveryFunctionAndCallsThroughThem) {
  auto loaded = loadCurl();
  ASSERT_TRUE(loaded) << loaded.error().message();
  const CurlLibrary& curl = **loaded;
// Expanded over the same list that defines the table, so a newly added function is checked without
// editing this test; #name puts the culprit in the message.
#define EQO_EXPECT_BOUND(name) EXPECT_NE(curl.name, nullptr) << #name;
  EQO_CURL_FUNCTIONS(EQO_EXPECT_BOUND)
#undef EQO_EXPECT_BOUND

  EXPECT_NE(curl.curl_version_info(CURLVERSION_NOW)->version, nullptr);
  EXPECT_STREQ(curl.curl_easy_strerror(CURLE_OK), "No error");
  EXPECT_STREQ(curl.curl_multi_strerror(CURLM_OK), "No error");

  CURL* easy = curl.curl_easy_init();
  ASSERT_NE(easy, nullptr);
  EXPECT_EQ(curl.curl_easy_setopt(easy, CURLOPT_URL, "http://127.0.0.1:9/"), CURLE_OK);
  // Starts at -1 so that the 0 below proves getinfo wrote through the pointer.
  long code = -1;
  EXPECT_EQ(curl.curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code), CURLE_OK);
  EXPECT_EQ(code, 0);
  curl_slist* list = curl.curl_slist_append(nullptr, "X-A: b");
  ASSERT_NE(list, nullptr);
  curl.curl_slist_free_all(list);

  CURLM* multi = curl.curl_multi_init();
  ASSERT_NE(multi, nullptr);
  EXPECT_EQ(curl.curl_multi_add_handle(multi, easy), CURLM_OK);
  EXPECT_EQ(curl.curl_multi_wakeup(multi), CURLM_OK);
  int pending = 0;
  EXPECT_EQ(curl.curl_multi_info_read(multi, &pending), nullptr);
  // The easy handle must leave the multi handle before either is cleaned up.
  EXPECT_EQ(curl.curl_multi_remove_handle(multi, easy), CURLM_OK);
  curl.curl_multi_cleanup(multi);
  curl.curl_easy_cleanup(easy);

  EXPECT_EQ(loadCurl().value(), &curl);  // opened once
}

TEST(CurlLibraryTest, AbsoluteHttpURLs) {
  struct Case {
    const char* url;
    bool absolute;
  } cases[] = {
      {"https://example.com/a?b=c", true},
      {"HTTP://127.0.0.1:8080", true},
      {"/relative/path", false},
      {"ftp://example.com/", false},
      {"https://", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    // Malformed text yields false, not an error, and a scheme without a host does not count.
    auto absolute = isAbsoluteHttpURL(c.url);
    ASSERT_TRUE(absolute) << absolute.error().message();
    EXPECT_EQ(*absolute, c.absolute) << c.url;
  }
}

}  // namespace
}  // namespace eqo::net
