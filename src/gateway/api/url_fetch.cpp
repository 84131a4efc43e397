#include "gateway/api/url_fetch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "net/url.hpp"
#include "util/fd.hpp"
#include "util/files.hpp"
#include "util/write_all.hpp"

namespace eqo::gateway::api {
namespace {

constexpr auto kFetchLimit = std::chrono::seconds(120);

bool wellFormed(std::string_view url) {
  // Unsigned, so bytes from 0x80 up aren't taken for negative values and rejected as control
  // characters.
  for (unsigned char c : url) {
    if (c <= ' ' || c == 0x7f) return false;
  }
  return net::pathUnescape(url).has_value();
}

std::string_view urlPath(std::string_view url) {
  std::size_t scheme = url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::size_t slash = rest.find('/');
  return slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
}

}  // namespace

std::string urlFileName(std::string_view url) {
  // Unescaping comes before the split, so an encoded slash separates too: "/a%2Fb.txt" gives
  // "b.txt".
  std::string path = net::pathUnescape(urlPath(url)).value_or(std::string(urlPath(url)));
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty() || path == "/" || path == ".") return "file";
  std::size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return base == "." ? "file" : base;
}

Result<Fetched> fetchUrl(const ContextPtr& context, net::HttpClient& http,
                         const FetchPolicy& policy, std::string_view url, const std::string& dir) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) {
    return failf("url must be http(s)");
  }
  if (!wellFormed(url)) return failf("bad url");
  Fetched fetched{dir + "/fetched", urlFileName(url)};
  Fd fd(::open(fetched.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.valid()) return failf("fetch failed: {}", errnoError(errno).message());
  std::uint64_t written = 0;
  bool tooLarge = false;
  std::optional<Error> writeError;
  net::Request request;
  request.url = std::string(url);
  // Through a proxy the address checked would be the proxy's.
  request.direct = true;
  std::optional<Error> refused;
  request.checkAddress = [&](const sockaddr& address) -> Result<> {
    auto checked = policy.check(address);
    if (!checked && !refused) refused = checked.error();
    return checked;
  };
  request.bodySink = [&](std::string_view bytes) {
    if (written + bytes.size() > kAttachmentLimit) {
      tooLarge = true;
      return false;
    }
    written += bytes.size();
    if (auto wrote = writeAll(fd.get(), bytes); !wrote) {
      writeError = std::move(wrote).error();
      return false;
    }
    return true;
  };
  auto response = http.send(Context::withTimeout(context, kFetchLimit), request);
  fd.reset();
  if (refused) return fail(*refused);
  if (response && response->status != 200) return failf("fetch failed: HTTP {}", response->status);
  if (tooLarge) return failf("attachment over 100 MB");
  if (writeError) return failf("fetch failed: {}", writeError->message());
  if (!response) return failf("fetch failed: {}", response.error().message());
  return fetched;
}

}  // namespace eqo::gateway::api
