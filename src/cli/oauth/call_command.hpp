#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "cli/core/command_tree.hpp"
#include "net/http_client.hpp"
#include "provider/registry.hpp"
#include "provider/stored_token.hpp"
#include "util/duration.hpp"

namespace eqo::cli {

struct CallOptions {
  std::string body;
  std::string bodyFile;
  std::vector<std::string> headers;
  std::string output;
  std::string contentType;
  bool statusOnly = false;
  std::vector<std::string> scopes;
  Duration timeout = std::chrono::minutes(1);
};

// What one authenticated request of the command works with.
struct CallDeps {
  provider::Registry& providers;
  vault::Store& store;
  provider::StoredToken& tokens;
  net::HttpClient& http;
  int in;                // the descriptor that --body-file - reads; -1 for none
  std::ostream& body;    // the response body
  std::ostream& status;  // status lines and nothing else
  bool statusToTerminal = false;
};

// `call <handle> <METHOD> <url>`: one request with the handle's bearer
// token. Failures are command errors whose message ends in the class that
// matches the exit status (1 user, 2 auth, 3 network, 4 throttled, 5 server).
Result<> runCall(const ContextPtr& context, const CallDeps& deps, const CallOptions& options,
                 const std::vector<std::string>& args);

void addCallCommand(CommandTree& tree, CallDeps deps);

}  // namespace eqo::cli
