/*
 * Runs a browser sign-in from generated secrets to tokens: it starts a loopback server, prints the
 * authorization URL, waits for the redirect and exchanges the code it carries. The code arrives
 * through the server's single callback slot, filled either by an HTTP request or by a pasted
 * address. Browser launches run on background threads that can outlive a run, so they share the
 * mutex with every write to the error stream and are joined at destruction.
 */
#include "oauth/flow.hpp"

#include <fmt/format.h>

#include "oauth/loopback_server.hpp"
#include "oauth/paste_back.hpp"
#include "oauth/pkce.hpp"

namespace eqo::oauth {

Flow::Flow(net::HttpClient& http, BrowserOpener& browser, std::ostream& err,
           std::chrono::milliseconds browserDelay, int pasteInput, bool errIsTerminal)
    : http_(http),
      browser_(browser),
      err_(err),
      browserDelay_(browserDelay),
      pasteInput_(pasteInput),
      errIsTerminal_(errIsTerminal) {}

Flow::~Flow() {
  // The threads are moved out under the lock but joined without it: a task whose browser fails to
  // open takes the same mutex to report that, and would deadlock otherwise.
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

  // The server comes before the URL because with port 0 the real port, and so the redirect URI,
  // exists only after binding.
  auto server = EQO_TRY(LoopbackServer::start(context, config.signIn.port));
  const std::string redirectURI = server->redirectURI();
  auto url = config.buildAuthURL(redirectURI, *state, codeChallenge);
  if (!url) return fail(wrapf(url.error(), "build auth url"));

  {
    std::lock_guard lock(mutex_);
    err_ << fmt::format("\nOpen this URL to continue sign-in:\n\n  {}\n\n", *url) << std::flush;
  }
  Result<std::string> waited;
  if (config.signIn.noBrowser) {
    explainNoBrowser(server->port());
    waited = waitWithPasteBack(context, *server, *state);
  } else {
    openLater(*url);
    if (errIsTerminal_) {
      notice("Waiting for the sign-in in your browser\xE2\x80\xA6 (Ctrl-C to cancel)\n");
    }
    waited = server->wait(context, *state);
  }
  // An error returns here and the server's destructor closes it; on success the port is released
  // before the token request.
  auto code = EQO_TRY(std::move(waited));
  (void)server->close();

  EndpointConfig endpoint = config.endpoint;
  endpoint.redirectURI = redirectURI;
  return exchangeCode(http_, context, code, *verifier, endpoint);
}

// Both ends of the tunnel use the same port, since the redirect names it: 5000 gives -L
// 5000:localhost:5000.
void Flow::explainNoBrowser(int port) {
  std::string text = fmt::format(
      "No browser is started here. To finish signing in from another machine, either\n"
      "  - forward the port first, ssh -L {0}:localhost:{0} <this host>, and open the URL in a\n"
      "    browser there, or\n",
      port);
  if (pasteInput_ >= 0) {
    text +=
        "  - open the URL in any browser and paste here the address it ends on (the page that\n"
        "    fails to load), then press Enter.\n\n";
  } else {
    text += "  - open the URL in any browser on this machine.\n\n";
  }
  notice(text);
}

void Flow::notice(std::string_view text) {
  std::lock_guard lock(mutex_);
  err_ << text << std::flush;
}

Result<std::string> Flow::waitWithPasteBack(const ContextPtr& context, LoopbackServer& server,
                                            const std::string& state) {
  if (pasteInput_ < 0) return server.wait(context, state);
  // Whichever way the redirect arrives first wins; the reader is stopped
  // (and never left blocked on the input) as soon as the wait is over.
  auto reading = Context::withCancel(context);
  std::thread reader([&] {
    readPastedRedirects(
        reading, pasteInput_, state,
        [&server](LoopbackServer::Callback callback) { server.offer(std::move(callback)); },
        [this](std::string_view text) { notice(text); });
  });
  auto code = server.wait(context, state);
  // Cancel must precede join, and join must precede the return, because the reader uses this
  // frame's locals by reference.
  reading->cancel();
  reader.join();
  return code;
}

void Flow::openLater(const std::string& url) {
  std::lock_guard lock(mutex_);
  // The URL is copied because run may return before the delay ends.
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
