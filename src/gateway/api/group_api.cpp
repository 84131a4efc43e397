#include "gateway/api/group_api.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include <fmt/format.h>

#include "base/handle.hpp"
#include "gateway/api/multipart.hpp"
#include "gateway/api/request_guard.hpp"
#include "gateway/api/url_fetch.hpp"
#include "gateway/bounded_json.hpp"
#include "gateway/subscriber_url.hpp"
#include "gateway/tokens.hpp"
#include "net/url.hpp"
#include "util/casefold.hpp"
#include "util/fd.hpp"
#include "util/files.hpp"
#include "util/json_member.hpp"
#include "util/json_output.hpp"
#include "util/quote.hpp"
#include "util/rfc3339.hpp"
#include "util/trim.hpp"
#include "util/write_all.hpp"
#include "wacli/group_api_types.hpp"
#include "wacli/message.hpp"

namespace eqo::gateway::api {
namespace {

namespace fs = std::filesystem;

// The server admits far larger bodies under /v1/, so handleCreateGroup applies this limit itself.
constexpr std::size_t kCreateBodyLimit = 64 * 1024;
constexpr std::size_t kNameLimit = 100;
// Bounds the form bytes other than the stored file, which goes to disk and does not count.
constexpr std::size_t kUploadMemory = 32 * 1024 * 1024;
constexpr int kDefaultLimit = 50;
constexpr int kMaxLimit = 1000;
// Fifteen seconds longer than the 90 seconds given to wacli, which leaves wacli time to hit its
// own limit and report it before it is cut off.
constexpr auto kSendLimit = std::chrono::seconds(105);
// Appears in the error text and must match the --timeout value written out in send.
constexpr const char* kSendTimeout = "1m30s";
constexpr const char* kGroupSuffix = "@g.us";

// Hands `bytes` over in pieces, so that a parser that buffers what it is
// fed never copies the whole body.
Result<> feedInPieces(std::string_view bytes,
                      const std::function<Result<>(std::string_view)>& feed) {
  constexpr std::size_t kPiece = 1024 * 1024;
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    EQO_CHECK(feed(bytes.substr(at, kPiece)));
  }
  return {};
}

HttpResponse ok(http::status status, const Json& body) {
  return jsonResponse(status, toCompactJSON(body));
}

using wacli::textMember;

Result<std::string> makeTempDir(const char* prefix) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  // mkdtemp replaces the six X characters in place, so pattern holds the real path afterwards. The
  // directory is open to its owner alone, and the caller has to remove it.
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(systemError("temp dir", errno));
  return pattern;
}

// Uses the overload that reports file errors through a code instead of throwing, because this runs
// in a destructor and in job cleanup.
void removeTree(const std::string& dir) {
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

// Trailing slashes are dropped first, so /a/b/ gives b. Empty text gives a dot, and slashes alone
// give a single slash.
std::string baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  if (path == "/") return "/";
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Only a regular file inside the directory wacli was told to download into
// is served: wacli's answer names the file, and it must not be able to name
// /etc/shadow or a link to it.
Result<Fd> openDownloaded(const std::string& path, const std::string& dir) {
  std::error_code ec;
  fs::path root = fs::canonical(dir, ec);
  if (ec) return fail(systemError("download dir", ec.value()));
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return fail(systemError("downloaded file", ec.value()));
  auto [rootEnd, at] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
  if (rootEnd != root.end() || at == resolved.end())
    return failf("downloaded file outside {}", dir);
  Fd fd(::open(resolved.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return failf("downloaded file is not a regular file");
  }
  return fd;
}

Result<std::string> readAll(const Fd& fd) {
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(systemError("read", errno));
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

bool isE164(const std::string& member) {
  // A plus, a digit from 1 to 9 and 6 to 14 more digits, so 7 to 15 digits in all; +1234567 has
  // the shortest length that matches.
  static const std::regex pattern("^\\+[1-9][0-9]{6,14}$");
  return std::regex_match(member, pattern);
}

// A file opened for writing with mode 0600, closed when done.
class OutFile {
 public:
  explicit OutFile(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {}
  bool good() const { return fd_.valid(); }
  bool write(std::string_view bytes) { return writeAll(fd_.get(), bytes).has_value(); }

 private:
  Fd fd_;
};

}  // namespace

std::string labelOf(std::string_view handle) {
  return std::string(withoutPrefix(HandleKind::WhatsApp, handle));
}

HttpResponse apiError(http::status status, std::string_view message) {
  Json body = Json::object();
  body["error"] = std::string(message);
  return ok(status, body);
}

// The queue callbacks capture this, so the object must stay where it was built. workerContext_ is
// read when a job runs, not during construction.
GroupApi::GroupApi(ApiConfig config, ApiDeps deps)
    : config_(std::move(config)),
      deps_(std::move(deps)),
      wacli_(deps_.runner, deps_.wacli),
      queue_(
          deps_.clock, config_.sendGap,
          [this](const std::shared_ptr<Job>& job) { return runJob(workerContext_, job); },
          [this](const Job& job) {
            if (!deps_.log) return;
            // A send job is queued with a group and no name, a create job with a name and no
            // group, so printing both side by side shows the one that is set.
            deps_.log(fmt::format("eqo serve: api {} {} {}{}: {}", job.kind, job.id, job.group,
                                  job.name, job.state));
          }) {}

bool GroupApi::hasLabel(std::string_view label) const {
  return std::any_of(config_.handles.begin(), config_.handles.end(),
                     [&](const SyncedAccount& h) { return h.label == label; });
}

// An unknown label gives empty text, so the handlers check hasLabel before they get here.
std::string GroupApi::account(std::string_view label) const {
  for (const auto& h : config_.handles) {
    if (h.label == label) return h.account;
  }
  return "";
}

// Returns the answer for a refused request and nothing for an admitted one. An internal request
// skips the host and origin check but not the token check. An empty configured token turns the
// token check off, and checkHostAndOrigin is told whether a token is set.
std::optional<HttpResponse> GroupApi::refuse(const ApiRequest& request, bool internal) const {
  if (!internal) {
    auto admitted = checkHostAndOrigin(request.host, request.origin, !config_.apiToken.empty());
    if (!admitted) return apiError(http::status::forbidden, admitted.error().message());
  }
  if (!config_.apiToken.empty() && !bearerMatches(request.authorization, config_.apiToken)) {
    return apiError(http::status::unauthorized, "bad token");
  }
  return std::nullopt;
}

HttpResponse GroupApi::serve(const ContextPtr& context, const ApiRequest& request, bool internal) {
  if (auto refused = refuse(request, internal)) return std::move(*refused);
  return route(context, request);
}

HttpResponse GroupApi::route(const ContextPtr& context, const ApiRequest& request) {
  std::string_view path = targetPath(request.target);
  auto methodNotAllowed = [](const char* allow) {
    auto response = apiError(http::status::method_not_allowed, "method not allowed");
    response.set(http::field::allow, allow);
    return response;
  };
  auto notFound = [] { return apiError(http::status::not_found, "not found"); };
  if (!path.starts_with("/v1/")) return notFound();
  std::vector<std::string> seg;
  std::string_view rest = path.substr(4);
  // The path is split at slashes before each part is decoded, so an escaped slash (%2F) stays
  // inside its segment. A part that does not decode gives 404.
  for (;;) {
    std::size_t slash = rest.find('/');
    auto decoded = net::pathUnescape(rest.substr(0, slash));
    if (!decoded) return notFound();
    seg.push_back(std::move(*decoded));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  const std::string& method = request.method;
  bool get = method == "GET" || method == "HEAD";
  if (seg.size() == 1 && seg[0] == "status") {
    if (!get) return methodNotAllowed("GET, HEAD");
    return ok(http::status::ok, toJson(request.status));
  }
  if (seg.size() == 2 && seg[0] == "jobs" && !seg[1].empty()) {
    if (!get) return methodNotAllowed("GET, HEAD");
    return handleJob(seg[1]);
  }
  if (seg.size() < 3 || seg[1] != "groups" || seg[0].empty()) return notFound();
  std::string label = labelOf(seg[0]);
  // The group list needs its final slash: /v1/main/groups/ splits into main, groups and an empty
  // third part, while /v1/main/groups has two parts and was answered with 404 above.
  if (seg.size() == 3 && seg[2].empty()) {
    if (get) return handleGroups(context, label);
    if (method == "POST") return handleCreateGroup(context, label, request);
    return methodNotAllowed("GET, HEAD, POST");
  }
  if (seg[2].empty()) return notFound();
  const std::string& group = seg[2];
  if (seg.size() == 4 && seg[3] == "messages") {
    if (!get) return methodNotAllowed("GET, HEAD");
    return handleRead(context, request, label, group);
  }
  if (seg.size() == 4 && seg[3] == "send") {
    if (method != "POST") return methodNotAllowed("POST");
    return handleSend(context, request, label, group);
  }
  if (seg.size() == 6 && seg[3] == "messages" && !seg[4].empty() && seg[5] == "media") {
    if (!get) return methodNotAllowed("GET, HEAD");
    return handleMedia(context, request, label, group, seg[4]);
  }
  return notFound();
}

Result<std::vector<wacli::Group>> GroupApi::listGroups(const ContextPtr& context,
                                                       const std::string& label) {
  auto data =
      EQO_TRY(wacli_.call(context, {"--read-only", "--account", account(label), "groups", "list"}));
  auto read = wacli::readGroups(data);
  if (!read) return failf("unreadable group list");
  std::vector<wacli::Group> groups = std::move(*read);
  if (!config_.groups.empty()) {
    std::erase_if(groups, [this](const wacli::Group& g) {
      return std::find(config_.groups.begin(), config_.groups.end(), g.jid) == config_.groups.end();
    });
  }
  return groups;
}

HttpResponse GroupApi::handleGroups(const ContextPtr& context, const std::string& label) {
  if (!hasLabel(label)) {
    return apiError(http::status::not_found, "unknown handle whatsapp:" + label);
  }
  auto groups = listGroups(context, label);
  if (!groups) return apiError(http::status::bad_gateway, groups.error().message());
  return ok(http::status::ok, wacli::groupListAnswer(*groups, "whatsapp:" + label));
}

std::shared_ptr<Job> GroupApi::newJob(const std::string& label, const char* kind) {
  auto job = std::make_shared<Job>();
  job->id = randomHex(8);
  // The handle keeps its prefix: send compares it with Handle::name(), and createGroup cuts it
  // down again with labelOf.
  job->handle = "whatsapp:" + label;
  job->kind = kind;
  job->state = "queued";
  job->created = deps_.clock.now();
  return job;
}

HttpResponse GroupApi::queued(std::shared_ptr<Job> job) {
  // The answer shows the job as it was accepted, whatever the worker does
  // with it meanwhile.
  Json accepted = toJson(*job);
  if (auto queuedOk = queue_.enqueue(std::move(job)); !queuedOk) {
    return apiError(http::status::service_unavailable, queuedOk.error().message());
  }
  return ok(http::status::accepted, accepted);
}

HttpResponse GroupApi::handleCreateGroup(const ContextPtr& context, const std::string& label,
                                         const ApiRequest& request) {
  if (!hasLabel(label)) {
    return apiError(http::status::not_found, "unknown handle whatsapp:" + label);
  }
  auto badJson = [] { return apiError(http::status::bad_request, "bad json"); };
  if (request.bodyTooLarge || request.body.size() > kCreateBodyLimit) return badJson();
  Json body = parseClientJson<Json>(request.body);
  if (!body.is_object()) return badJson();
  auto name = textMember(body, "name");
  auto description = textMember(body, "description");
  if (!name || !description) return badJson();
  std::vector<std::string> members;
  if (const Json* list = memberIgnoringCase(body, "members"); list != nullptr && !list->is_null()) {
    if (!list->is_array()) return badJson();
    for (const auto& m : *list) {
      if (!m.is_string()) return badJson();
      members.push_back(m.get<std::string>());
    }
  }
  std::string trimmed(trimSpace(*name));
  if (trimmed.empty() || trimmed.size() > kNameLimit) {
    return apiError(http::status::bad_request, "name must be 1-100 characters");
  }
  for (const auto& m : members) {
    if (!isE164(m)) {
      return apiError(http::status::bad_request,
                      "member " + m + " is not E.164 (+<country><number>)");
    }
  }
  auto groups = listGroups(context, label);
  if (!groups) return apiError(http::status::bad_gateway, groups.error().message());
  Json jids = Json::array();
  for (const auto& g : *groups) {
    if (equalFold(trimSpace(g.name), trimmed)) jids.push_back(g.jid);
  }
  if (jids.size() == 1) {
    Json answer = Json::object();
    answer["created"] = false;
    answer["jid"] = jids[0];
    answer["name"] = trimmed;
    return ok(http::status::ok, answer);
  }
  if (jids.size() > 1) {
    Json answer = Json::object();
    answer["error"] = "several groups have that name";
    answer["jids"] = std::move(jids);
    return ok(http::status::conflict, answer);
  }
  auto job = newJob(label, kKindCreateGroup);
  job->name = trimmed;
  job->members = std::move(members);
  job->description = *description;
  return queued(std::move(job));
}

// The target of the read, media and send routes; an answer when refused.
static std::optional<HttpResponse> refuseTarget(const GroupApi& api, const ApiRequest& request,
                                                const std::string& label,
                                                const std::string& group) {
  // The checks answer 404 for the label, 400 for the kind of chat, 403 for the allowlist and 503
  // for the syncer, in that order. The syncer's state comes from the snapshot taken with the
  // request, so it may have changed since.
  if (!api.hasLabel(label)) {
    return apiError(http::status::not_found, "unknown handle whatsapp:" + label);
  }
  if (!group.ends_with(kGroupSuffix)) {
    return apiError(http::status::bad_request, "groups only: the group must be a @g.us JID");
  }
  const auto& allowed = api.config().groups;
  if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), group) == allowed.end()) {
    return apiError(http::status::forbidden, "group not in this serve's allowlist");
  }
  const HandleStatus* status = request.status.find("whatsapp:" + label);
  if (status == nullptr || !status->running) {
    return apiError(http::status::service_unavailable,
                    "the syncer for whatsapp:" + label +
                        " is not running, so reads would be stale; see /v1/status");
  }
  return std::nullopt;
}

HttpResponse GroupApi::handleRead(const ContextPtr& context, const ApiRequest& request,
                                  const std::string& label, const std::string& group) {
  if (auto refused = refuseTarget(*this, request, label, group)) return *refused;
  auto query = net::parseQuery(net::queryOf(request.target));
  std::string limitText = net::firstValue(query, "limit");
  int limit = kDefaultLimit;
  if (!limitText.empty()) {
    bool digits = limitText.size() <= 4 && std::all_of(limitText.begin(), limitText.end(),
                                                       [](char c) { return c >= '0' && c <= '9'; });
    limit = digits ? std::stoi(limitText) : 0;
    if (limit < 1 || limit > kMaxLimit) {
      return apiError(http::status::bad_request, "limit must be 1-1000");
    }
  }
  std::string afterId = net::firstValue(query, "after_id");
  std::vector<std::string> args = {"--read-only", "--account", account(label),
                                   "messages",    "list",      "--chat",
                                   group,         "--limit",   std::to_string(limit)};
  std::optional<wacli::MessageRef> anchor;
  if (!afterId.empty()) {
    auto shown = wacli_.call(context, {"--read-only", "--account", account(label), "messages",
                                       "show", "--chat", group, "--id", afterId});
    if (shown) anchor = wacli::readMessageRef(*shown);
    if (!anchor || isZeroTime(anchor->at)) {
      return apiError(http::status::not_found, "message " + afterId + " not found in that group");
    }
    args.insert(args.end(),
                {"--after", formatRFC3339Seconds(anchor->at - std::chrono::seconds(1)), "--asc"});
  }
  auto data = wacli_.call(context, args);
  if (!data) return apiError(http::status::bad_gateway, data.error().message());
  const Json* listed = memberIgnoringCase(*data, "messages");
  if (!data->is_object() || (listed != nullptr && !listed->is_null() && !listed->is_array())) {
    return apiError(http::status::bad_gateway, "unreadable messages");
  }
  Json messages = Json::array();
  if (listed != nullptr && listed->is_array()) {
    for (const auto& m : *listed) {
      if (anchor) {
        auto ref = wacli::readMessageRef(m);
        if (!ref || ref->id == afterId || ref->at < anchor->at) continue;
      }
      messages.push_back(m);
    }
  }
  Json body = Json::object();
  body["group"] = group;
  body["handle"] = "whatsapp:" + label;
  body["messages"] = std::move(messages);
  return ok(http::status::ok, body);
}

HttpResponse GroupApi::handleMedia(const ContextPtr& context, const ApiRequest& request,
                                   const std::string& label, const std::string& group,
                                   const std::string& id) {
  if (auto refused = refuseTarget(*this, request, label, group)) return *refused;
  auto dir = makeTempDir("eqo-media-");
  if (!dir) return apiError(http::status::internal_server_error, "temp dir");
  struct Remove {
    std::string dir;
    ~Remove() { removeTree(dir); }
  } remove{*dir};
  auto data = wacli_.call(context, {"--read-only", "--account", account(label), "media", "download",
                                    "--chat", group, "--id", id, "--output", *dir + "/"});
  if (!data) return apiError(http::status::bad_gateway, data.error().message());
  auto path = data->is_object() ? textMember(*data, "path") : std::nullopt;
  if (!path || path->empty()) return apiError(http::status::bad_gateway, "no file downloaded");
  auto fd = openDownloaded(*path, *dir);
  if (!fd) return apiError(http::status::bad_gateway, "downloaded file missing");
  auto withHeaders = [&](auto response) {
    if (auto mime = textMember(*data, "mime_type"); mime && !mime->empty()) {
      response.set(http::field::content_type, *mime);
    } else {
      response.set(http::field::content_type, "application/octet-stream");
    }
    response.set(http::field::content_disposition,
                 "attachment; filename=" + quote(baseName(*path)));
    return response;
  };
  if (request.streamFile) {
    // The open file outlives the directory, which goes when this returns.
    boost::beast::file_posix file;
    file.native_handle(::fcntl(fd->get(), F_DUPFD_CLOEXEC, 0));
    FileResponse response = withHeaders(FileResponse(http::status::ok, 11));
    boost::beast::error_code ec;
    response.body().reset(std::move(file), ec);
    if (ec) return apiError(http::status::bad_gateway, "downloaded file missing");
    response.prepare_payload();
    request.streamFile(std::move(response));
    return HttpResponse(http::status::ok, 11);
  }
  HttpResponse response = withHeaders(HttpResponse(http::status::ok, 11));
  if (request.method == "HEAD") {
    struct stat info {};
    if (::fstat(fd->get(), &info) != 0) {
      return apiError(http::status::bad_gateway, "downloaded file missing");
    }
    response.content_length(static_cast<std::uint64_t>(info.st_size));
    return response;
  }
  auto bytes = readAll(*fd);
  if (!bytes) return apiError(http::status::bad_gateway, "downloaded file missing");
  response.body() = std::move(*bytes);
  response.prepare_payload();
  return response;
}

HttpResponse GroupApi::handleSend(const ContextPtr& context, const ApiRequest& request,
                                  const std::string& label, const std::string& group) {
  if (auto refused = refuseTarget(*this, request, label, group)) return *refused;
  auto job = newJob(label, kKindSend);
  job->group = group;
  auto dir = makeTempDir("eqo-send-");
  if (!dir) return apiError(http::status::internal_server_error, "temp dir");
  job->cleanup = [dir = *dir] { removeTree(dir); };
  auto refuse = [&job](http::status status, std::string_view message) {
    job->cleanup();
    return apiError(status, message);
  };

  if (request.contentType.starts_with("multipart/")) {
    auto badBody = [&] {
      return refuse(http::status::bad_request, "bad multipart body (max 100 MB)");
    };
    if (request.bodyTooLarge) return badBody();
    auto boundary = multipartBoundary(request.contentType);
    if (!boundary) return badBody();
    std::string uploadPath = *dir + "/upload";
    std::unique_ptr<OutFile> upload;
    bool storeFailed = false;
    bool haveFile = false;
    std::string* collecting = nullptr;
    std::string text;
    bool haveText = false;
    std::size_t held = 0;
    enum class Into { Skip, Text, File } into = Into::Skip;
    PartSink sink{[&](const PartHeader& part) -> Result<> {
                    into = Into::Skip;
                    if (part.filename && !part.filename->empty()) {
                      if (part.name == "file" && !haveFile) {
                        haveFile = true;
                        job->filename = baseName(baseName(*part.filename));
                        upload = std::make_unique<OutFile>(uploadPath);
                        if (!upload->good()) storeFailed = true;
                        into = Into::File;
                      }
                      return {};
                    }
                    if (part.name == "text" && !haveText) {
                      haveText = true;
                      into = Into::Text;
                      collecting = &text;
                    }
                    return {};
                  },
                  [&](std::string_view bytes) -> Result<> {
                    if (into == Into::File) {
                      if (!storeFailed && !upload->write(bytes)) storeFailed = true;
                      return {};
                    }
                    held += bytes.size();
                    if (held > kUploadMemory) return failf("form values too large");
                    if (into == Into::Text) collecting->append(bytes);
                    return {};
                  },
                  [&]() -> Result<> {
                    if (into == Into::File) upload.reset();
                    into = Into::Skip;
                    return {};
                  }};
    MultipartParser parser(*boundary, std::move(sink));
    auto feed = [&parser](std::string_view piece) { return parser.feed(piece); };
    Result<> fed =
        request.spooledBody ? request.spooledBody->read(feed) : feedInPieces(request.body, feed);
    if (!fed || !parser.finish()) return badBody();
    if (storeFailed) return refuse(http::status::bad_request, "could not store the upload");
    job->text = std::move(text);
    if (haveFile) job->file = uploadPath;
  } else {
    auto badJson = [&] { return refuse(http::status::bad_request, "bad json"); };
    if (request.bodyTooLarge) return badJson();
    std::string spooledText;
    if (request.spooledBody) {
      auto read = request.spooledBody->read([&spooledText](std::string_view piece) -> Result<> {
        spooledText.append(piece);
        return {};
      });
      if (!read) return badJson();
    }
    Json body = parseClientJson<Json>(request.spooledBody ? spooledText : request.body);
    if (!body.is_object()) return badJson();
    auto sent = wacli::readSendBody(body);
    if (!sent) return badJson();
    job->text = sent->text;
    job->filename = sent->filename;
    if (!sent->url.empty()) {
      auto fetched = fetchUrl(context, deps_.http, config_.fetchPolicy, sent->url, *dir);
      if (!fetched) return refuse(http::status::bad_request, fetched.error().message());
      job->file = fetched->path;
      if (job->filename.empty()) job->filename = fetched->name;
    }
  }
  if (trimSpace(job->text).empty() && job->file.empty()) {
    return refuse(http::status::bad_request, "nothing to send: give text, a file, or a url");
  }
  return queued(std::move(job));
}

HttpResponse GroupApi::handleJob(const std::string& id) {
  auto job = queue_.find(id);
  if (!job) return apiError(http::status::not_found, "no such job (jobs are kept for 24 h)");
  return ok(http::status::ok, toJson(*job));
}

Result<> GroupApi::runJob(const ContextPtr& context, const std::shared_ptr<Job>& job) {
  return job->kind == kKindCreateGroup ? createGroup(context, job) : send(context, job);
}

Result<> GroupApi::send(const ContextPtr& context, const std::shared_ptr<Job>& job) {
  std::string acct;
  for (const auto& h : config_.handles) {
    if (h.name() == job->handle) acct = h.account;
  }
  std::vector<std::string> args = {"--account", acct, "--timeout", kSendTimeout, "send"};
  if (!job->file.empty()) {
    args.insert(args.end(),
                {"file", "--to", job->group, "--file", job->file, "--filename", job->filename});
    if (!job->text.empty()) args.insert(args.end(), {"--caption", job->text});
  } else {
    args.insert(args.end(), {"text", "--to", job->group, "--message", job->text});
  }
  auto limited = Context::withTimeout(context, kSendLimit);
  auto data = wacli_.call(limited, args);
  if (limited->err() && limited->err()->is(kErrDeadlineExceeded) && !context->done()) {
    return failf(
        "send timed out after {}; check the group before retrying, it may have been "
        "delivered",
        kSendTimeout);
  }
  if (!data) return fail(data.error());
  std::string messageId;
  if (data->is_object()) messageId = textMember(*data, "id").value_or("");
  queue_.update(job, [&](Job& j) { j.messageId = messageId; });
  return {};
}

Result<> GroupApi::createGroup(const ContextPtr& context, const std::shared_ptr<Job>& job) {
  std::string label = labelOf(job->handle);
  // Looks for the name again, because the job has waited in the queue and such a group may have
  // appeared since handleCreateGroup looked. A match ends the job successfully with wasNew false
  // and creates nothing.
  auto groups = EQO_TRY(listGroups(context, label));
  for (const auto& g : groups) {
    if (equalFold(trimSpace(g.name), job->name)) {
      queue_.update(job, [&](Job& j) {
        j.jid = g.jid;
        j.wasNew = false;
      });
      return {};
    }
  }
  // The operation may outlive this call when the gateway stops meanwhile:
  // it owns what it uses.
  auto created = std::make_shared<std::string>();
  std::vector<std::string> args = {"--account", account(label), "--timeout", "60s",
                                   "groups",    "create",       "--name",    job->name};
  for (const auto& m : job->members) args.insert(args.end(), {"--user", m});
  // The creation is handed to the label's supervisor through exclusive, and the JID comes back
  // through the shared created string.
  EQO_CHECK(deps_.exclusive(label, [wacli = wacli_, context, args, created]() -> Result<> {
    auto data = EQO_TRY(wacli.call(context, args));
    *created = data.is_object() ? textMember(data, "JID").value_or("") : "";
    return {};
  }));
  if (created->empty()) return failf("wacli created no group");
  // Recorded before the description is set, so that a failure there still leaves the job with the
  // JID of the group that now exists.
  queue_.update(job, [&](Job& j) {
    j.jid = *created;
    j.wasNew = true;
  });
  if (!job->description.empty()) {
    auto described =
        wacli_.call(context, {"--account", account(label), "--timeout", "60s", "groups",
                              "description", "--jid", *created, "--text", job->description});
    if (!described) {
      return failf("group {} created, but setting the description failed: {}", *created,
                   described.error().message());
    }
  }
  return {};
}

}  // namespace eqo::gateway::api
