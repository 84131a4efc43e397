#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/ip_range.hpp"
#include "net/http_client.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace eqo::gateway::api {

inline constexpr std::uint64_t kAttachmentLimit = 100ull * 1024 * 1024;

struct Fetched {
  std::string path;  // the file `fetched` in the given directory
  std::string name;  // the base name of the URL's path, or "file"
};

// Downloads an http(s) URL into `dir` (mode 0600), at most 100 MiB, from
// addresses the policy allows only (redirects included).
Result<Fetched> fetchUrl(const ContextPtr& context, net::HttpClient& http,
                         const FetchPolicy& policy, std::string_view url, const std::string& dir);

// The base name of the URL's path; "file" when the path is empty or "/".
std::string urlFileName(std::string_view url);

}  // namespace eqo::gateway::api
