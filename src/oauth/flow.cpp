#include "oauth/flow.hpp"

#include <fmt/format.h>

#include "oauth/loopback_server.hpp"
#include "oauth/pkce.hpp"

namespace eqo::oauth {

Flow::Flow(net::HttpClient& http, BrowserOpener& browser, std::ostream& err,
           std::chrono::milliseconds browserDelay)
    : http_(http), browser_(browser), err_(err), browserDelay_(browserDelay) {}

Flow::~Flow() {
  std::vector<std::thread> tasks;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) task.join();
}

Result<TokenResponse> Flow::run(const ContextPtr& context, const FlowConfig& config) {
  auto verifier = generateVerifier();
  if (!verifier) return fail(wrapf(verifier.error(), "generate verifier"));
  const std::string codeChallenge = challenge(*verifier);
  auto state = generateState();
  if (!state) return fail(wrapf(state.error(), "generate state"));

  auto server = EQO_TRY(LoopbackServer::start(context));
  const std::string redirectURI = server->redirectURI();
  auto url = config.buildAuthURL(redirectURI, *state, codeChallenge);
  if (!url) return fail(wrapf(url.error(), "build auth url"));

  {
    std::lock_guard lock(mutex_);
    err_ << fmt::format("\nOpen this URL to continue sign-in:\n\n  {}\n\n", *url) << std::flush;
  }
  openLater(*url);

  auto code = EQO_TRY(server->wait(context, *state));
  (void)server->close();

  EndpointConfig endpoint = config.endpoint;
  endpoint.redirectURI = redirectURI;
  return exchangeCode(http_, context, code, *verifier, endpoint);
}

void Flow::openLater(const std::string& url) {
  std::lock_guard lock(mutex_);
  tasks_.emplace_back([this, url] {
    std::this_thread::sleep_for(browserDelay_);
    auto opened = browser_.open(url);
    if (!opened) {
      std::lock_guard lock(mutex_);
      err_ << fmt::format(
                  "(could not open a browser automatically: {} \xE2\x80\x94 use the URL above)\n\n",
                  opened.error().message())
           << std::flush;
    }
  });
}

}  // namespace eqo::oauth
