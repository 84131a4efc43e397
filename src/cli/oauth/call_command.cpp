#include "cli/oauth/call_command.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "base/handle.hpp"
#include "cli/core/command_error.hpp"
#include "cli/core/flag_values.hpp"
#include "net/file_body.hpp"
#include "net/headers.hpp"
#include "net/http_url.hpp"
#include "net/status_text.hpp"
#include "provider/authorized_call.hpp"
#include "provider/call_problem.hpp"
#include "util/casefold.hpp"
#include "util/fd.hpp"
#include "util/files.hpp"
#include "util/quote.hpp"
#include "util/trim.hpp"
#include "util/write_all.hpp"

namespace eqo::cli {
namespace {

// Upper case only; runCall converts the user's method before it searches here.
constexpr std::array kMethods = {"GET", "POST", "PUT", "PATCH", "DELETE"};

// Gives each message the same prefix; the three helpers below only fix the failure class.
Error callErr(FailureClass failureClass, std::string_view message) {
  return suffixedError(failureClass, fmt::format("eqo call: {}", message));
}
Error userFailure(std::string_view message) {
  return callErr(FailureClass::User, message);
}
Error authFailure(std::string_view message) {
  return callErr(FailureClass::Auth, message);
}
Error netFailure(std::string_view message) {
  return callErr(FailureClass::Network, message);
}

// Changes ASCII letters only, independent of the locale: 'g' (103) becomes 'G' (71), and other
// bytes stay as they are.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

// The flag records that the user gave a Content-Type, so runCall need not search the pairs before
// adding its default.
struct ParsedHeaders {
  net::Headers pairs;
  bool hasContentType = false;
};

// Splits at the first colon, so "X-Time: 10:30" gives the value "10:30". Repeated headers are kept
// in order, and an empty value is allowed. One bad header fails the whole call before anything is
// sent.
Result<ParsedHeaders> parseHeaders(const CallOptions& options) {
  ParsedHeaders parsed;
  for (const auto& header : options.headers) {
    auto colon = header.find(':');
    if (colon == std::string::npos || colon == 0) {
      return fail(userFailure(fmt::format("malformed header {}", quote(header))));
    }
    std::string name(trimSpace(std::string_view(header).substr(0, colon)));
    std::string_view value = std::string_view(header).substr(colon + 1);
    // Removes one space at most; further leading spaces belong to the value.
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // Compared after trimming and without regard to case, so no spelling of the name gets a second
    // Authorization header into the request.
    if (equalFold(name, "Authorization")) {
      return fail(userFailure("cannot override Authorization header"));
    }
    if (equalFold(name, "Content-Type")) {
      if (!options.contentType.empty()) {
        return fail(
            userFailure("--content-type and -H 'Content-Type: ...' are mutually exclusive"));
      }
      parsed.hasContentType = true;
    }
    parsed.pairs.emplace_back(net::canonicalHeaderName(name), std::string(value));
  }
  return parsed;
}

// The request body: the text of --body, or a file (or standard input) read
// while the request goes out.
struct CallBody {
  // An empty string is a body of length zero, while no value means no body. At most one of text
  // and file is set.
  std::optional<std::string> text;
  std::unique_ptr<net::FileBody> file;

  bool present() const { return text.has_value() || file != nullptr; }
  // The file stays owned here and the request gets a bare pointer, so this object must outlive
  // each send that uses the request.
  void attach(net::Request& request) const {
    request.body = text;
    request.bodyReader = file.get();
  }
};

// Errors come from opening or reading ahead of the file.
Result<CallBody> openBody(const ContextPtr& context, const CallOptions& options, int inFd) {
  CallBody body;
  if (!options.body.empty()) {
    body.text = options.body;
    return body;
  }
  if (options.bodyFile.empty()) return body;
  Result<std::unique_ptr<net::FileBody>> file;
  if (options.bodyFile == "-") {
    // A negative descriptor stands for no standard input. The body is then empty but still
    // present, so the request gets the default Content-Type.
    if (inFd < 0) {
      body.text.emplace();
      return body;
    }
    file = net::FileBody::borrow(context, inFd, "read");
  } else {
    file = net::FileBody::open(context, options.bodyFile);
  }
  if (!file) return fail(file.error());
  body.file = std::move(*file);
  return body;
}

// The request without its Authorization header, which the exchange adds.
net::Request buildRequest(const std::string& verb, const std::string& url, const CallBody& body,
                          const ParsedHeaders& headers, const CallOptions& options) {
  net::Request request;
  request.method = verb;
  request.url = url;
  body.attach(request);
  if (body.present() && options.contentType.empty() && !headers.hasContentType) {
    request.headers.emplace_back("Content-Type", "application/json");
  }
  request.headers.insert(request.headers.end(), headers.pairs.begin(), headers.pairs.end());
  if (!options.contentType.empty())
    request.headers.emplace_back("Content-Type", options.contentType);
  return request;
}

// Where a response's body goes. The choice waits for the status line: the
// body of a 401 that will be retried is dropped, any other is copied to its
// destination piece by piece as it arrives, so that no response is held
// whole in memory.
class BodyDestination {
 public:
  // `file` is the opened --output file, or no file for standard output.
  BodyDestination(const CallDeps& deps, const CallOptions& options, Fd file)
      : deps_(deps), options_(options), file_(std::move(file)) {}

  // Sets up the request's callbacks for one attempt.
  void attach(net::Request& request, bool retryOn401) {
    // Both callbacks capture this object, so it must stay alive and in place until send returns.
    request.onHead = [this, retryOn401](const net::Response& head) {
      open(head, retryOn401 && head.status == 401);
      return true;
    };
    request.bodySink = [this](std::string_view piece) {
      write(piece);
      return true;
    };
  }

 private:
  enum class Target { Discard, Stdout, File };

  // Only the attempt whose body is kept writes, so the file receives one body.
  void open(const net::Response& head, bool dropForRetry) {
    target_ = Target::Discard;
    if (dropForRetry) return;
    printStatus(head);
    if (options_.statusOnly) return;
    target_ = file_.valid() ? Target::File : Target::Stdout;
  }

  // Failures while copying are not reported: the rest of the body is read
  // and dropped.
  void write(std::string_view piece) {
    if (target_ == Target::Stdout) {
      deps_.body.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      deps_.body.flush();
      if (!deps_.body) target_ = Target::Discard;
      return;
    }
    if (target_ != Target::File) return;
    if (!writeAll(file_.get(), piece)) target_ = Target::Discard;
  }

  void printStatus(const net::Response& response) const {
    // --status-only prints the status wherever it goes; otherwise it appears only when
    // statusToTerminal is set.
    if (!options_.statusOnly && !deps_.statusToTerminal) return;
    deps_.status << fmt::format("HTTP/{}.{} {} {}\n", response.httpMajor, response.httpMinor,
                                response.status, net::reasonPhrase(response.status));
    if (auto type = response.header("Content-Type"))
      deps_.status << "Content-Type: " << *type << "\n";
    if (auto auth = response.header("WWW-Authenticate")) {
      deps_.status << "WWW-Authenticate: " << *auth << "\n";
    }
    // Gets the status lines out before the first piece of the body, which goes through a different
    // stream.
    deps_.status.flush();
  }

  // References only: the dependencies and options must outlive this object.
  const CallDeps& deps_;
  const CallOptions& options_;
  Target target_ = Target::Discard;
  Fd file_;
};

// The --output file, created (or truncated) before anything is sent, so that
// a body that could not be saved never counts as a success. No file for
// standard output and for --status-only, which writes no body.
Result<Fd> openOutputFile(const CallOptions& options) {
  if (options.statusOnly || options.output.empty() || options.output == "-") return Fd();
  Fd file(::open(options.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file.valid()) {
    return fail(userFailure(
        fmt::format("--output: open {}: {}", options.output, errnoError(errno).message())));
  }
  return file;
}

Error problemError(const provider::CallProblem& problem) {
  return callErr(problem.failureClass, problem.text);
}

Result<> statusOutcome(int status) {
  if (auto problem = provider::statusProblem(status)) return fail(problemError(*problem));
  return {};
}

// What the wording of a failed exchange depends on.
struct CallFailure {
  const Handle& handle;
  const CallOptions& options;
  const std::vector<std::string>& missing;
  const CallBody& body;
  provider::SendCircumstances circumstances;
  std::string_view reading;
};

// The one place where the exchange's sentinels become call's messages and
// failure classes: what only call can cause (its output file, its scopes,
// its request body) here, the rest as every authorised call words it.
Error callFailure(const Error& error, const CallFailure& failure) {
  if (commandErrorOf(error) != nullptr) return error;
  const std::string handle = failure.handle.str();
  if (error.is(provider::kErrMissingScope)) {
    return authFailure(fmt::format("missing scope(s): {}. Run: eqo login {} --force --scope {}",
                                   fmt::join(failure.missing, ","), handle,
                                   fmt::join(failure.missing, " --scope ")));
  }
  if (error.is(provider::kErrBodyNotReplayable)) {
    return authFailure(fmt::format(
        "401, and the request body from {} is too long to send again; run the command again",
        failure.options.bodyFile == "-" ? "standard input" : "the body file"));
  }
  const auto& bodyFile = failure.body.file;
  if (error.is(provider::kErrTransport) && !failure.circumstances.timedOut && bodyFile &&
      bodyFile->readError()) {
    return userFailure(fmt::format("{}: {}", failure.reading, bodyFile->readError()->message()));
  }
  return problemError(provider::sendProblem(error, failure.handle, failure.circumstances));
}

}  // namespace

Result<> runCall(const ContextPtr& context, const CallDeps& deps, const CallOptions& options,
                 const std::vector<std::string>& args) {
  const std::string& handleText = args.at(0);
  const std::string& method = args.at(1);
  const std::string& url = args.at(2);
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
  if (!options.body.empty() && !options.bodyFile.empty()) {
    return fail(userFailure("--body and --body-file are mutually exclusive"));
  }
  // The deadline bounds everything that may wait: reading the body from a
  // pipe, the refresh and the whole exchange.
  auto callContext = Context::withTimeout(
      context, std::chrono::duration_cast<Context::Clock::duration>(options.timeout));
  auto timedOut = [&] {
    auto err = callContext->err();
    return err && err->is(kErrDeadlineExceeded);
  };
  const std::string timeoutText = fmt::format("timeout after {}", formatDuration(options.timeout));
  const std::string_view reading = options.bodyFile == "-" ? "reading stdin" : "reading body file";
  auto body = openBody(callContext, options, deps.in);
  if (!body) {
    if (timedOut()) return fail(netFailure(timeoutText));
    return fail(userFailure(fmt::format("{}: {}", reading, body.error().message())));
  }
  net::Request request = buildRequest(verb, url, *body, headers, options);
  std::optional<BodyDestination> destination;
  provider::CallSetup setup;
  setup.scopes = options.scopes;
  setup.beforeSend = [&]() -> Result<> {
    destination.emplace(deps, options, EQO_TRY(openOutputFile(options)));
    return {};
  };
  setup.prepare = [&](net::Request& attempt, bool retryable) {
    destination->attach(attempt, retryable);
  };
  setup.rewind = [&] { return !body->file || body->file->rewind(); };

  provider::AuthorizedCall call(deps.providers, deps.store, deps.tokens, deps.http);
  auto response = call.send(callContext, *handle, request, setup);
  if (!response) {
    const CallFailure failure{*handle, options, setup.missing, *body, {timedOut(), timeoutText},
                              reading};
    return fail(callFailure(response.error(), failure));
  }
  return statusOutcome(response->status);
}

void addCallCommand(CommandTree& tree, CallDeps deps) {
  auto options = std::make_shared<CallOptions>();
  auto shared = std::make_shared<CallDeps>(std::move(deps));
  CLI::App& command =
      tree.add(tree.root(), "call <handle> <METHOD> <url>",
               "Issue an authenticated HTTP request via a stored handle", exactArgs(3),
               [shared, options](const ContextPtr& context, const Invocation& call) {
                 return runCall(context, *shared, *options, call.args);
               });
  command.add_option("--body", options->body, "request body string")->type_name("TEXT");
  command.add_option("--body-file", options->bodyFile, "request body from file ('-' for stdin)")
      ->type_name("FILE");
  command.add_option("-H,--header", options->headers, "extra header 'Key: Value' (repeatable)")
      ->type_name("HEADER")
      ->allow_extra_args(false);
  command.add_option("-o,--output", options->output, "write body to file instead of stdout")
      ->type_name("FILE");
  command.add_option("--content-type", options->contentType, "override Content-Type")
      ->type_name("TYPE");
  command.add_flag("--status-only", options->statusOnly, "discard body; print status to stderr");
  command.add_option("--scope", options->scopes, "required scope (repeatable)")
      ->type_name("SCOPE")
      ->allow_extra_args(false);
  command
      .add_option_function<std::string>(
          "--timeout",
          [options](const std::string& text) {
            auto parsed = parseDuration(text);
            if (!parsed) throw CLI::ValidationError("--timeout", badDurationText(text));
            options->timeout = *parsed;
          },
          "overall request timeout")
      ->type_name("DURATION")
      ->default_str("1m0s");
  tree.setExamples(
      command,
      "  eqo call google:work GET https://gmail.googleapis.com/gmail/v1/users/me/profile\n"
      "  # send a JSON body from a file\n"
      "  eqo call ms:corp POST https://graph.microsoft.com/v1.0/me/sendMail "
      "--body-file mail.json --content-type application/json\n"
      "  # only the status; the exit status tells what happened\n"
      "  eqo call google:work GET https://www.googleapis.com/drive/v3/files --status-only\n"
      "  eqo call google:work GET https://www.googleapis.com/drive/v3/files/ID?alt=media "
      "-o report.pdf --timeout 5m\n");
}

}  // namespace eqo::cli
