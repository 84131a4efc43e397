#pragma once

#include "net/http_client.hpp"

namespace eqo::net {

// The libcurl implementation of HttpClient. Each send runs one transfer on
// its own easy handle driven by a multi handle, so that the end of the
// context wakes the transfer at once instead of at curl's next progress tick.
// Redirects are limited to http and https; proxies come from the process
// environment the way curl reads them (https_proxy, http_proxy, no_proxy).
class CurlHttpClient final : public HttpClient {
 public:
  struct Options {
    int maxRedirects = 10;
  };

  CurlHttpClient();
  explicit CurlHttpClient(Options options);

  Result<Response> send(const ContextPtr& context, const Request& request) override;

 private:
  Options options_;
};

}  // namespace eqo::net
