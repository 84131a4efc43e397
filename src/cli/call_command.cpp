/*
 * Implements `eqo call`, which sends one HTTP request with the access token of a stored login and
 * turns the outcome into an exit code. runCall checks the arguments and reads the body first, then
 * loads the login, checks its scopes, refreshes the token and sends. A 401 leads to one more
 * refresh and one resend. Exchange writes the status lines and the body to separate outputs, and
 * only then does statusOutcome decide success or failure. addCallCommand binds the options that
 * the command line fills in to the handler that runs afterwards.
 */
#include "cli/call_command.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>

#include <fmt/format.h>

#include "cli/command_error.hpp"
#include "cli/handle.hpp"
#include "net/curl_library.hpp"
#include "util/files.hpp"
#include "util/quote.hpp"

namespace eqo::cli {
namespace {

// Compared with the upper-cased method, so `get` is accepted while HEAD and OPTIONS are refused.
constexpr std::array kMethods = {"GET", "POST", "PUT", "PATCH", "DELETE"};

// The suffix names the failure class in the text and should agree with the code: kExitNetwork goes
// with "(network error)", as in "eqo call: timeout after 1m0s (network error)".
Error callErr(int code, std::string_view message, std::string_view suffix) {
  return commandError(code, fmt::format("eqo call: {} ({})", message, suffix));
}
Error userFailure(std::string_view message) {
  return callErr(kExitUser, message, "user error");
}
Error authFailure(std::string_view message) {
  return callErr(kExitAuth, message, "auth error");
}
Error netFailure(std::string_view message) {
  return callErr(kExitNetwork, message, "network error");
}

// Changes ASCII letters only and does not depend on the locale; 32 is the distance between the two
// cases.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter because std::tolower is undefined for negative values, which a plain
           // char can hold.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// "content-type" → "Content-Type", as HTTP libraries write header names.
std::string canonicalHeaderName(std::string name) {
  // True at the start and after each hyphen; other letters are lowered, so "x-API-key" becomes
  // "X-Api-Key".
  bool upperNext = true;
  for (char& c : name) {
    if (upperNext && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!upperNext && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    upperNext = c == '-';
  }
  return name;
}

// Returns a view into the caller's text, which must outlive the result.
std::string_view trimBlank(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// `pairs` keeps the order and the repeats of the command line. `hasContentType` tells runCall not
// to add its JSON default.
struct ParsedHeaders {
  net::Headers pairs;
  bool hasContentType = false;
};

Result<ParsedHeaders> parseHeaders(const CallOptions& options) {
  ParsedHeaders parsed;
  for (const auto& header : options.headers) {
    auto colon = header.find(':');
    if (colon == std::string::npos || colon == 0) {
      return fail(userFailure(fmt::format("malformed header {}", quote(header))));
    }
    std::string name(trimBlank(std::string_view(header).substr(0, colon)));
    std::string_view value = std::string_view(header).substr(colon + 1);
    // Drops a single space, the usual one after the colon; further blanks belong to the value.
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // The name is already trimmed, so "authorization : x" is caught too. runCall therefore has
    // exactly one Authorization header, which it can replace after a 401.
    if (equalsIgnoringCase(name, "Authorization")) {
      return fail(userFailure("cannot override Authorization header"));
    }
    if (equalsIgnoringCase(name, "Content-Type")) {
      if (!options.contentType.empty()) {
        return fail(
            userFailure("--content-type and -H 'Content-Type: ...' are mutually exclusive"));
      }
      parsed.hasContentType = true;
    }
    parsed.pairs.emplace_back(canonicalHeaderName(name), std::string(value));
  }
  return parsed;
}

// An absent optional means no body at all, which differs from an empty one: empty standard input
// yields a present, empty body and so still gets a default Content-Type. An empty --body counts as
// not given. The whole body is held in memory, which lets runCall send it a second time.
Result<std::optional<std::string>> readBody(const CallOptions& options, std::istream& in) {
  if (!options.body.empty() && !options.bodyFile.empty()) {
    return fail(userFailure("--body and --body-file are mutually exclusive"));
  }
  if (!options.body.empty()) return std::optional<std::string>(options.body);
  if (options.bodyFile == "-") {
    std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Reaching the end of the input sets eof and fail, not bad, so only a real read error ends up
    // here.
    if (in.bad()) return fail(userFailure("reading stdin: read error"));
    return std::optional<std::string>(std::move(data));
  }
  if (!options.bodyFile.empty()) {
    auto data = readFile(options.bodyFile);
    if (!data) {
      return fail(userFailure(fmt::format("reading body file: {}", data.error().message())));
    }
    return std::optional<std::string>(std::move(*data));
  }
  return std::optional<std::string>();
}

Result<provider::ProviderPtr> resolveForCall(provider::Registry& providers, const Handle& handle) {
  auto resolved = providers.resolve(handle.provider, handle.label);
  if (resolved) return resolved;
  // Only this error can be cured by setting up a client, so only it gets the setup hint; the
  // others keep the provider's own message.
  if (resolved.error().is(provider::kErrNotConfiguredForLabel)) {
    return fail(
        userFailure(fmt::format("no OAuth client configured for {}. Run: eqo setup {} --label {}",
                                handle.str(), handle.provider, handle.label)));
  }
  return fail(userFailure(resolved.error().message()));
}

// Compares scopes as exact strings, so a broader granted scope does not satisfy a narrower
// required one. All missing scopes are collected first so that one login can add them: for a and b
// the hint ends in "--scope a --scope b".
Result<> checkScopes(const vault::TokenRecord& record, const std::vector<std::string>& required,
                     const std::string& handle) {
  std::vector<std::string> missing;
  for (const auto& scope : required) {
    if (std::find(record.scopes.begin(), record.scopes.end(), scope) == record.scopes.end()) {
      missing.push_back(scope);
    }
  }
  if (missing.empty()) return {};
  return fail(
      authFailure(fmt::format("missing scope(s): {}. Run: eqo login {} --force --scope {}",
                              fmt::join(missing, ","), handle, fmt::join(missing, " --scope "))));
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 511:
      return "Network Authentication Required";
    default:
      // An unlisted code gets an empty phrase, so its status line ends right after the number and
      // a space.
      return "";
  }
}

// Keeps references only, so the dependencies and options must outlive it; runCall creates it as a
// local for that span.
class Exchange {
 public:
  Exchange(const CallDeps& deps, const CallOptions& options) : deps_(deps), options_(options) {}

  void printStatus(const net::Response& response) const {
    // Without --status-only the status appears only when `statusToTerminal` is set, which keeps it
    // out of redirected output.
    if (!options_.statusOnly && !deps_.statusToTerminal) return;
    deps_.status << fmt::format("HTTP/{}.{} {} {}\n", response.httpMajor, response.httpMinor,
                                response.status, reasonPhrase(response.status));
    if (auto type = response.header("Content-Type"))
      deps_.status << "Content-Type: " << *type << "\n";
    if (auto auth = response.header("WWW-Authenticate")) {
      deps_.status << "WWW-Authenticate: " << *auth << "\n";
    }
    deps_.status.flush();
  }

  // Failures while writing are not reported; a file that cannot be created
  // swallows the body silently.
  void writeBody(const net::Response& response) const {
    if (options_.statusOnly) return;
    if (options_.output.empty() || options_.output == "-") {
      // Writes by length rather than as a C string, so binary bodies with zero bytes come through
      // whole.
      deps_.body.write(response.body.data(), static_cast<std::streamsize>(response.body.size()));
      deps_.body.flush();
      return;
    }
    int fd = ::open(options_.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return;
    // write() may take fewer bytes than offered, so the loop carries on from `done`. An empty body
    // skips it and leaves an empty file.
    for (std::size_t done = 0; done < response.body.size();) {
      ssize_t n = ::write(fd, response.body.data() + done, response.body.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }

 private:
  const CallDeps& deps_;
  const CallOptions& options_;
};

// Recognises a timeout by its wording, in a lower-case copy so that capitals do not matter.
// Timeouts then report the configured limit; other errors keep their original text and case.
Error transportFailure(const Error& error, const CallOptions& options) {
  std::string text = error.message();
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (text.find("deadline exceeded") != std::string::npos ||
      text.find("context deadline") != std::string::npos ||
      text.find("timeout") != std::string::npos) {
    return netFailure(fmt::format("timeout after {}", formatDuration(options.timeout)));
  }
  return netFailure(error.message());
}

Result<> statusOutcome(int status) {
  if (status >= 200 && status <= 299) return {};
  // Must precede the general 4xx branch, which would otherwise report throttling as a user error
  // and lose its separate exit code.
  if (status == 429) return fail(callErr(kExitThrottled, "throttled", "throttled"));
  if (status >= 500) {
    return fail(callErr(kExitServer, fmt::format("server error {}", status), "server error"));
  }
  if (status >= 400) return fail(userFailure(fmt::format("HTTP {}", status)));
  // Reached by 1xx and 3xx answers: a redirect that comes back as the final response counts as a
  // failure.
  return fail(userFailure(fmt::format("unexpected status {}", status)));
}

}  // namespace

// The order is deliberate for callers: mistakes in the arguments are reported before the store is
// read, and missing scopes before any token is refreshed. A body from standard input is already
// consumed by the time a missing login is noticed.
Result<> runCall(const ContextPtr& context, const CallDeps& deps, const std::string& handleText,
                 const std::string& method, const std::string& url, const CallOptions& options) {
  auto handle = parseHandle(handleText);
  if (!handle) return fail(userFailure(handle.error().message()));
  if (auto valid = provider::validateProvider(handle->provider, handle->label, &deps.providers);
      !valid) {
    return fail(userFailure(valid.error().message()));
  }
  const std::string verb = upper(method);
  if (std::find(kMethods.begin(), kMethods.end(), verb) == kMethods.end()) {
    return fail(userFailure(fmt::format("unsupported method {}", quote(method))));
  }
  if (!EQO_TRY(net::isAbsoluteHttpURL(url))) return fail(userFailure("url must be absolute"));
  auto headers = EQO_TRY(parseHeaders(options));
  auto body = EQO_TRY(readBody(options, deps.in));
  auto provider = EQO_TRY(resolveForCall(deps.providers, *handle));

  auto stored = deps.store.get(context, handle->str());
  if (!stored) {
    // A missing login is an auth error that a login can cure; any other store failure takes the
    // network exit code.
    if (stored.error().is(vault::kErrNotFound)) {
      return fail(authFailure(
          fmt::format("no account for {}. Run: eqo login {}", handle->str(), handle->str())));
    }
    return fail(netFailure(fmt::format("store get: {}", stored.error().message())));
  }
  EQO_CHECK(checkScopes(*stored, options.scopes, handle->str()));

  // One deadline covers the refresh, the request and a possible retry together: with a limit of 60
  // s, a refresh that takes 5 s leaves 55 s for the rest.
  auto callContext = Context::withTimeout(
      context, std::chrono::duration_cast<Context::Clock::duration>(options.timeout));
  // Asks the context rather than the error text, so a refresh cut off by the deadline is reported
  // as a timeout whatever message it returned.
  auto timedOut = [&] {
    auto err = callContext->err();
    return err && err->is(kErrDeadlineExceeded);
  };
  const std::string timeoutText = fmt::format("timeout after {}", formatDuration(options.timeout));

  // Moves the record out of `stored`, which must not be read after this line.
  auto record = std::make_shared<const vault::TokenRecord>(std::move(*stored));
  auto refreshed = deps.tokens.refresh(callContext, *provider, record, false);
  if (!refreshed) {
    if (timedOut()) return fail(netFailure(timeoutText));
    return fail(netFailure(fmt::format("refresh: {}", refreshed.error().message())));
  }

  net::Request request;
  request.method = verb;
  request.url = url;
  request.body = body;
  // Must stay the first header, because the retry after a 401 replaces the token through
  // headers.front().
  request.headers.emplace_back("Authorization", "Bearer " + refreshed->grant.accessToken);
  // JSON is assumed only when there is a body and neither --content-type nor -H names a type.
  // Since parseHeaders refuses both together, at most one source applies.
  if (body && options.contentType.empty() && !headers.hasContentType) {
    request.headers.emplace_back("Content-Type", "application/json");
  }
  request.headers.insert(request.headers.end(), headers.pairs.begin(), headers.pairs.end());
  if (!options.contentType.empty())
    request.headers.emplace_back("Content-Type", options.contentType);

  Exchange exchange(deps, options);
  auto response = deps.http.send(callContext, request);
  if (!response) return fail(transportFailure(response.error(), options));

  if (response->status == 401) {
    // Starts from the record the first refresh returned, not the one loaded from the store, and
    // passes true where the first call passed false. This happens once; a second 401 ends the
    // command.
    auto again = deps.tokens.refresh(callContext, *provider, refreshed->grant.record, true);
    if (!again) {
      if (timedOut()) return fail(netFailure(timeoutText));
      return fail(authFailure(fmt::format("refresh after 401: {}", again.error().message())));
    }
    // Changes only the token, so the resend repeats the same method, URL, body and other headers.
    request.headers.front().second = "Bearer " + again->grant.accessToken;
    response = deps.http.send(callContext, request);
    if (!response) return fail(transportFailure(response.error(), options));
    if (response->status == 401) {
      // The body goes out before the status here, the reverse of the normal path below.
      exchange.writeBody(*response);
      exchange.printStatus(*response);
      return fail(authFailure("401 after refresh"));
    }
  }
  exchange.printStatus(*response);
  exchange.writeBody(*response);
  // Evaluated after the output, so the body of a 404 or 500 still reaches the user although the
  // command fails.
  return statusOutcome(response->status);
}

// Parsing fills the options after this function has returned, and the handler reads them later
// still. The shared pointers captured by the callback keep options and dependencies alive until
// then.
void addCallCommand(CommandTree& tree, CallDeps deps) {
  auto options = std::make_shared<CallOptions>();
  auto shared = std::make_shared<CallDeps>(std::move(deps));
  CLI::App& command = tree.add(
      tree.root(), "call <handle> <METHOD> <url>",
      "Issue an authenticated HTTP request via a stored handle", exactArgs(3),
      [shared, options](const ContextPtr& context, const Invocation& call) {
        return runCall(context, *shared, call.args[0], call.args[1], call.args[2], *options);
      });
  command.add_option("--body", options->body, "request body string");
  command.add_option("--body-file", options->bodyFile, "request body from file ('-' for stdin)");
  // Extra arguments are disallowed so that each -H takes one value; otherwise it could swallow the
  // handle, method and URL that follow. --scope needs the same.
  command.add_option("-H,--header", options->headers, "extra header 'Key: Value' (repeatable)")
      ->allow_extra_args(false);
  command.add_option("-o,--output", options->output, "write body to file instead of stdout");
  command.add_option("--content-type", options->contentType, "override Content-Type");
  command.add_flag("--status-only", options->statusOnly, "discard body; print status to stderr");
  command.add_option("--scope", options->scopes, "required scope (repeatable)")
      ->allow_extra_args(false);
  command
      .add_option_function<std::string>(
          "--timeout",
          [options](const std::string& text) {
            // Parsed while the command line is read, so a malformed duration is a usage error
            // before runCall starts. The default string below only feeds the help text; without
            // the option, the value in CallOptions stands.
            auto parsed = parseDuration(text);
            if (!parsed) throw CLI::ValidationError("--timeout", parsed.error().message());
            options->timeout = *parsed;
          },
          "overall request timeout")
      ->default_str("1m0s");
}

}  // namespace eqo::cli
