/*
 * Turns lines pasted at a terminal into sign-in results, as a second way in beside the local
 * server. readPastedRedirects hands each non-blank line to parsePastedRedirect, checks the state
 * of what comes back and delivers at most one result. Parsing itself makes no judgement about the
 * state, so another caller would have to compare it.
 */
#include "oauth/paste_back.hpp"

#include <string>

#include "crypto/digest.hpp"
#include "net/url.hpp"
#include "util/line_reader.hpp"
#include "util/quote.hpp"
#include "util/trim.hpp"

namespace eqo::oauth {
namespace {

// Far beyond any redirect address; a terminal passes at most 4 KiB anyway.
constexpr std::size_t kMaxPastedLine = 64 * 1024;

constexpr std::string_view kNotARedirect =
    "warning: that is not the address the browser ended on (it has no code= or error=); paste "
    "the whole address from the browser's address bar\n";
constexpr std::string_view kOtherSignIn =
    "warning: ignored a pasted address from another sign-in (its state does not match); still "
    "waiting\n";

std::string_view queryPart(std::string_view line) {
  if (line.find('?') != std::string_view::npos) return net::queryOf(line);
  // A bare query has no '?' to cut at, so just a trailing fragment goes: code=a&state=b#x gives
  // code=a&state=b.
  auto hash = line.find('#');
  return line.substr(0, hash);
}

}  // namespace

std::optional<LoopbackServer::Callback> parsePastedRedirect(std::string_view line) {
  auto pairs = net::parseQuery(queryPart(trimSpace(line)));
  std::string code = net::firstValue(pairs, "code");
  std::string state = net::firstValue(pairs, "state");
  std::string error = net::firstValue(pairs, "error");
  if (code.empty() && error.empty()) return std::nullopt;
  // An error wins over a code, and it keeps its state so that the caller's check covers refusals
  // too.
  if (!error.empty())
    return LoopbackServer::Callback{{}, state, errorf("oauth error: {}", singleLine(error))};
  return LoopbackServer::Callback{std::move(code), std::move(state), std::nullopt};
}

void readPastedRedirects(const ContextPtr& context, int fd, std::string_view expectedState,
                         const std::function<void(LoopbackServer::Callback)>& deliver,
                         const std::function<void(std::string_view)>& notice) {
  // A read failure leaves the loopback server as the only way in.
  (void)readLines(context, fd, kMaxPastedLine, [&](std::string_view line) {
    // The result steers readLines: true asks for the next line, false ends the reading after the
    // one delivery.
    if (trimSpace(line).empty()) return true;
    auto redirect = parsePastedRedirect(line);
    if (!redirect) {
      notice(kNotARedirect);
      return true;
    }
    if (!crypto::constantTimeEquals(redirect->state, expectedState)) {
      notice(kOtherSignIn);
      return true;
    }
    deliver(std::move(*redirect));
    return false;
  });
}

}  // namespace eqo::oauth
