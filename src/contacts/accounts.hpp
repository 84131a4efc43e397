#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proc/runner.hpp"
#include "util/context.hpp"
#include "util/duration.hpp"
#include "util/error.hpp"

namespace eqo::contacts {

// One authenticated request to a Google or Microsoft API.
struct ApiRequest {
  std::string method = "GET";
  std::string url;
  std::optional<std::string> body;  // sent as application/json
  Duration timeout = std::chrono::seconds(30);
};

// The user's accounts as the contact cache and the search reach them. Every
// member may be called from several threads at once.
class Accounts {
 public:
  virtual ~Accounts() = default;

  // kind:label for every label bound under a tool-owned identity kind,
  // sorted.
  virtual std::vector<std::string> identityHandles(std::string_view kind) const = 0;
  // provider:label of every stored login of that provider, in store order.
  virtual std::vector<std::string> oauthHandles(const ContextPtr& context,
                                                std::string_view provider) = 0;
  // Runs `words` (word 0 names the tool) as the identity `handle`,
  // read-only where the tool offers that. `out` holds also what came
  // before a failure.
  virtual proc::Completed runAs(const ContextPtr& context, const std::string& handle,
                                const std::vector<std::string>& words) = 0;
  // Sends `request` with the OAuth handle's token. The response body is
  // collected into `body`, also when the request failed.
  virtual Result<> call(const ContextPtr& context, const std::string& handle,
                        const ApiRequest& request, std::string& body) = 0;
  // The GitHub login bound to a github label.
  virtual Result<std::string> githubLogin(const std::string& label) const = 0;
};

}  // namespace eqo::contacts
