#include "whatsapp/gateway_client.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "net/request_body.hpp"
#include "net/url.hpp"
#include "util/casefold.hpp"
#include "util/files.hpp"
#include "util/json_member.hpp"
#include "util/json_output.hpp"
#include "util/quote.hpp"
#include "util/staged_file.hpp"
#include "util/trim.hpp"
#include "util/unquote.hpp"
#include "wacli/group_api_types.hpp"
#include "whatsapp/result_output.hpp"

namespace eqo::whatsapp {
namespace {

// What to try when the gateway does not answer: it is reached over
// WireGuard, or through an SSH tunnel where WireGuard cannot run.
constexpr std::string_view kUnreachableHint =
    "is WireGuard down? On a Mac, forward the port through SSH instead: ssh -N -L "
    "14321:10.44.0.1:14321 you@wg-jump-host, then use http://127.0.0.1:14321";

// Error bodies are short; a longer one is cut when quoted in a message.
constexpr std::size_t kErrorBodyLimit = 64 * 1024;

// The last element of a path the way people name files: trailing slashes
// dropped, "." for nothing, "/" for the root.
std::string baseName(std::string_view path) {
  // "a/b//" gives "b". The loop stops at one character, so "///" shrinks to "/" and not to
  // nothing.
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// "out/a.pdf" gives "out", "a.pdf" gives "." and "/a.pdf" gives "/".
std::string parentDir(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string joinPath(std::string dir, const std::string& name) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // The root already ends in a slash; adding another would give "//name".
  return dir == "/" ? dir + name : dir + "/" + name;
}

// A name that stays inside the directory it is joined to.
bool isPlainFileName(std::string_view name) {
  // A NUL would end the path early once it is passed to the system as a C string.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Fails the way reading the file would: it must open and be a regular file.
Result<> checkReadable(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the type check
  // below then turns it down.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(systemError("open " + path, errno));
  struct stat info {};
  int statted = ::fstat(fd, &info);
  // Saved at once, because `close` may overwrite errno.
  int statErrno = errno;
  ::close(fd);
  if (statted != 0) return fail(systemError("read " + path, statErrno));
  // Opening a directory for reading succeeds and only a read would fail, so that error is produced
  // here.
  if (S_ISDIR(info.st_mode)) return fail(systemError("read " + path, EISDIR));
  if (!S_ISREG(info.st_mode)) return failf("read {}: not a regular file", path);
  return {};
}

// Any other state, including the empty one `waitForJob` uses for an unreadable answer, keeps the
// polling going.
bool jobEnded(std::string_view state) {
  return state == "sent" || state == "failed" || state == "done";
}

}  // namespace

std::optional<std::string> offeredFileName(std::string_view disposition) {
  auto at = disposition.find("filename=");
  if (at == std::string_view::npos) return std::nullopt;
  // The 9 is the length of "filename=". All the rest of the header goes to `unquote`, and if that
  // fails no name is offered.
  auto name = unquote(disposition.substr(at + 9));
  if (!name || name->empty()) return std::nullopt;
  // A path is cut to its last element, but ".." stays "..", which is why `attachment` still checks
  // the name.
  return baseName(*name);
}

std::string GatewayClient::groupsPath() const {
  // The label is escaped because it fills a single path segment. The closing slash lets callers
  // append a group directly.
  return "/v1/" + net::pathEscape(options_.label) + "/groups/";
}

net::Request GatewayClient::request(std::string method, std::string url) const {
  net::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  if (!options_.token.empty()) {
    request.headers.emplace_back("Authorization", "Bearer " + options_.token);
  }
  return request;
}

Result<std::string> GatewayClient::exchange(const ContextPtr& context,
                                            const net::Request& request) {
  auto response = http_.send(context, request);
  if (!response) {
    return fail(
        Error::withCause(fmt::format("eqo whatsapp: gateway {} unreachable ({}): {}", options_.base,
                                     kUnreachableHint, response.error().message()),
                         response.error()));
  }
  // A 202 passes, while a redirect that gets this far is an error like any 4xx or 5xx.
  if (response->status >= 300) {
    return failf("eqo whatsapp: gateway HTTP {}: {}", response->status, trimSpace(response->body));
  }
  // The explicit move matters: a member of a local is not moved implicitly on return.
  return std::move(response->body);
}

Result<> GatewayClient::printGet(const ContextPtr& context, std::string url) {
  std::string body = EQO_TRY(exchange(context, request("GET", std::move(url))));
  writeResult(out_, body);
  return {};
}

Result<> GatewayClient::chats(const ContextPtr&, const ChatsQuery&) {
  return failf("eqo whatsapp chats: the gateway serves groups only; use `eqo whatsapp groups`");
}

Result<> GatewayClient::groups(const ContextPtr& context) {
  return printGet(context, url(groupsPath()));
}

Result<> GatewayClient::search(const ContextPtr&, const SearchQuery&) {
  return failf("eqo whatsapp search: not available on the gateway; read the group instead");
}

Result<> GatewayClient::status(const ContextPtr& context) {
  return printGet(context, url("/v1/status"));
}

Result<> GatewayClient::job(const ContextPtr& context, const std::string& jobId) {
  return printGet(context, url("/v1/jobs/" + net::pathEscape(jobId)));
}

Result<std::string> GatewayClient::resolveGroup(const ContextPtr& context,
                                                const std::string& chat) {
  if (chat.ends_with("@g.us")) return chat;
  if (chat.find('@') != std::string::npos || chat.starts_with("+")) {
    return failf(
        "eqo whatsapp: the gateway serves groups only (…@g.us or an exact group name), got {}",
        quote(chat));
  }
  std::string body = EQO_TRY(exchange(context, request("GET", url(groupsPath()))));
  auto groups = wacli::readGroupListAnswer(body);
  if (!groups) return failf("eqo whatsapp: unreadable group list from the gateway");
  std::vector<std::string> matches;
  for (const wacli::Group& group : *groups) {
    if (equalFold(trimSpace(group.name), trimSpace(chat))) matches.push_back(group.jid);
  }
  if (matches.size() == 1) return matches.front();
  if (matches.empty()) {
    return failf("eqo whatsapp: no group named {} (see `eqo whatsapp groups`)", quote(chat));
  }
  return failf("eqo whatsapp: several groups named {}: {}; use the JID", quote(chat),
               fmt::join(matches, ", "));
}

Result<> GatewayClient::read(const ContextPtr& context, const ReadQuery& query) {
  std::string group = EQO_TRY(resolveGroup(context, query.chat));
  std::string path = url(groupsPath() + net::pathEscape(group) + "/messages");
  // The gateway gets either `limit` or `after_id`; with `afterId` set, the query's limit is not
  // used.
  if (query.afterId.empty()) {
    path = net::withQuery(path, {{"limit", std::to_string(query.limit)}});
  } else {
    path = net::withQuery(path, {{"after_id", query.afterId}});
  }
  return printGet(context, std::move(path));
}

Result<net::Request> GatewayClient::sendRequest(const std::string& group,
                                                const SendRequest& send) const {
  net::Request post = request("POST", url(groupsPath() + net::pathEscape(group) + "/send"));
  if (send.file.empty()) {
    net::setJSONBody(post, toJson(wacli::SendBody{
                               .text = send.text, .url = send.url, .filename = send.filename}));
    return post;
  }
  if (auto readable = checkReadable(send.file); !readable) {
    return failf("eqo whatsapp send: {}", readable.error().message());
  }
  if (!send.text.empty()) post.form.push_back(net::FormPart{.name = "text", .value = send.text});
  post.form.push_back(
      net::FormPart{.name = "file",
                    .filePath = send.file,
                    .fileName = send.filename.empty() ? baseName(send.file) : send.filename,
                    .contentType = "application/octet-stream"});
  return post;
}

Result<> GatewayClient::send(const ContextPtr& context, const SendRequest& send) {
  // Runs before `resolveGroup`, which may need a request of its own.
  EQO_CHECK(checkSendInput(send));
  std::string group = EQO_TRY(resolveGroup(context, send.chat));
  if (send.voice) {
    return failf(
        "eqo whatsapp send: --voice is local only; the gateway sends files as documents/media");
  }
  net::Request post = EQO_TRY(sendRequest(group, send));
  std::string answer = EQO_TRY(exchange(context, post));
  if (!send.wait) {
    writeResult(out_, answer);
    return {};
  }
  return waitForJob(context, answer);
}

Result<> GatewayClient::waitForJob(const ContextPtr& context, const std::string& answer) {
  const std::string jobId = wacli::readJobAnswer(answer).id;
  if (jobId.empty()) {
    writeResult(out_, answer);
    return {};
  }
  const auto deadline = std::chrono::steady_clock::now() + options_.waitLimit;
  const std::string jobUrl = url("/v1/jobs/" + net::pathEscape(jobId));
  std::string last;
  std::string state;
  for (;;) {
    last = EQO_TRY(exchange(context, request("GET", jobUrl)));
    state = wacli::readJobAnswer(last).state;
    if (jobEnded(state) || std::chrono::steady_clock::now() >= deadline) break;
    if (context->waitFor(options_.pollInterval)) {
      return fail(context->err().value_or(Error(kErrCanceled)));
    }
  }
  writeResult(out_, last);
  if (state == "failed") {
    return failf(
        "eqo whatsapp send: job {} failed; read the group before retrying, it may have landed",
        jobId);
  }
  return {};
}

Result<> GatewayClient::attachment(const ContextPtr& context, const AttachmentRequest& request) {
  std::string group = EQO_TRY(resolveGroup(context, request.chat));

  // Where the file goes is known before the answer: only its name may come
  // from the gateway, so the staged file can live in its final directory.
  const bool intoDirectory = request.output.empty() || isDirectory(request.output);
  const std::string dir = request.output.empty() ? "."
                          : intoDirectory        ? request.output
                                                 : parentDir(request.output);
  auto staged = StagedFile::create(dir, ".eqo-");
  if (!staged) return failf("eqo whatsapp attachment: {}", staged.error().message());

  net::Request get = this->request("GET", url(groupsPath() + net::pathEscape(group) + "/messages/" +
                                              net::pathEscape(request.messageId) + "/media"));
  std::optional<Error> writeError;
  get.bodySink = [&staged, &writeError](std::string_view piece) {
    auto written = staged->write(piece);
    if (!written) writeError = written.error();
    return written.has_value();
  };
  auto response = http_.send(context, get);
  if (writeError) return failf("eqo whatsapp attachment: {}", writeError->message());
  if (!response) {
    return fail(Error::withCause(fmt::format("eqo whatsapp: gateway {} unreachable: {}",
                                             options_.base, response.error().message()),
                                 response.error()));
  }
  if (response->status != 200) {
    std::string body = staged->readBack(kErrorBodyLimit).value_or("");
    return failf("eqo whatsapp: gateway HTTP {}: {}", response->status, trimSpace(body));
  }

  std::string name = request.messageId;
  if (auto offered = offeredFileName(response->header("Content-Disposition").value_or(""))) {
    if (!isPlainFileName(*offered)) {
      return failf("eqo whatsapp attachment: unsafe file name {} from the gateway",
                   quote(*offered));
    }
    name = *offered;
  }
  std::string target = !intoDirectory           ? request.output
                       : request.output.empty() ? name
                                                : joinPath(request.output, name);
  const std::uint64_t bytes = staged->size();
  if (auto committed = staged->commit(target); !committed) {
    return failf("eqo whatsapp attachment: {}", committed.error().message());
  }
  Json report = Json::object();
  report["bytes"] = bytes;
  report["mime_type"] = response->header("Content-Type").value_or("");
  report["path"] = target;
  writeJSON(out_, report);
  return {};
}

}  // namespace eqo::whatsapp
