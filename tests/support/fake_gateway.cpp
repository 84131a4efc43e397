/*
 * Serves group routes from data held in memory, which a test can change and whose requests it can
 * read back. Each route is wrapped by route(), which records the request, checks the token and
 * gives a canned answer if one is set, and only then calls the route's own handler. A send creates
 * a job, and later looks at that job step through script_. Handlers and the test's setters share
 * this state under mutex_.
 */
#include "support/fake_gateway.hpp"

#include <optional>

#include <fmt/format.h>

namespace eqo::testing {
namespace {

using nlohmann::json;

void answerJSON(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump() + "\n", "application/json");
}

void answerError(httplib::Response& res, int status, const std::string& message) {
  answerJSON(res, status, json{{"error", message}});
}

std::string labelOf(std::string handle) {
  // The prefix is nine characters long: "whatsapp:biz" becomes "biz", and a bare "biz" stays as it
  // is, so both forms name the same handle.
  if (handle.starts_with("whatsapp:")) handle.erase(0, 9);
  return handle;
}

}  // namespace

FakeGateway::FakeGateway() {
  route("GET", "/v1/status", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    answerJSON(res, 200, status_);
  });
  route("GET", R"(/v1/([^/]+)/groups/)",
        [this](const httplib::Request& req, httplib::Response& res) {
          std::string label = labelOf(req.matches[1].str());
          // This route has no group in its path, so it checks the handle itself instead of calling
          // knownTarget().
          if (label != "biz") return answerError(res, 404, "unknown handle whatsapp:" + label);
          std::lock_guard lock(mutex_);
          answerJSON(res, 200, json{{"groups", groups_}, {"handle", "whatsapp:" + label}});
        });
  route("GET", R"(/v1/([^/]+)/groups/([^/]+)/messages)",
        [this](const httplib::Request& req, httplib::Response& res) {
          if (!knownTarget(req, res)) return;
          std::lock_guard lock(mutex_);
          answerJSON(res, 200,
                     json{{"group", req.matches[2].str()},
                          {"handle", "whatsapp:" + labelOf(req.matches[1].str())},
                          {"messages", messages_}});
        });
  route("GET", R"(/v1/([^/]+)/groups/([^/]+)/messages/([^/]+)/media)",
        [this](const httplib::Request& req, httplib::Response& res) {
          if (!knownTarget(req, res)) return;
          std::lock_guard lock(mutex_);
          auto media = media_.find(req.matches[3].str());
          // A message without media set through setMedia() is answered as a failure of the tool
          // behind the gateway, not as a 404.
          if (media == media_.end()) return answerError(res, 502, "wacli: no media");
          res.status = media->second.status;
          if (!media->second.disposition.empty()) {
            res.set_header("Content-Disposition", media->second.disposition);
          }
          res.set_content(media->second.body, media->second.contentType.c_str());
        });
  route("POST", R"(/v1/([^/]+)/groups/([^/]+)/send)",
        [this](const httplib::Request& req, httplib::Response& res) {
          if (!knownTarget(req, res)) return;
          std::lock_guard lock(mutex_);
          // The counter is raised before use, so the first job gets 00000000000000a1 and the next
          // 00000000000000a2.
          std::string id = fmt::format("{:016x}", 0xa0 + ++jobs_);
          json queued = job(id, "queued");
          // Replaces the fixed group from job() with the one in the request path. Later looks at
          // the job report the fixed group again.
          queued["group"] = req.matches[2].str();
          answerJSON(res, 202, queued);
          // Registers the job with no looks taken. The lock is still held, so a look cannot run
          // between the answer being built and this entry being made.
          looks_[id] = 0;
        });
  route("GET", R"(/v1/jobs/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    auto looks = looks_.find(req.matches[1].str());
    if (looks == looks_.end()) return answerError(res, 404, "no such job (jobs are kept for 24 h)");
    // The index stops at the last state. With the script "queued", "sent", the first look gives
    // "queued" and the second and later ones "sent". The script needs at least one state.
    std::size_t at = std::min(looks->second++, script_.size() - 1);
    answerJSON(res, 200, job(looks->first, script_[at]));
  });
  // Started last, when the routes above are already registered.
  server_.start();
}

void FakeGateway::route(const std::string& method, const std::string& pattern, Handler handler) {
  auto guarded = [this, handler, method](const httplib::Request& req, httplib::Response& res) {
    // Recorded before any check, so requests that end in 401, 404 or a canned answer show up in
    // requests() too.
    Recorded recorded{method,
                      req.path,
                      req.target,
                      {},
                      req.get_header_value("Authorization"),
                      req.get_header_value("Content-Type"),
                      "",
                      {}};
    // When a query parameter is repeated, the last value is kept.
    for (const auto& [key, value] : req.params) recorded.query[key] = value;
    if (req.is_multipart_form_data()) {
      for (const auto& [name, file] : req.files) {
        recorded.parts[name] = Part{file.content, file.filename, file.content_type};
      }
    } else {
      recorded.body = req.body;
    }
    std::optional<std::pair<int, std::pair<std::string, std::string>>> canned;
    bool authorized = true;
    {
      // This lock must end before the handler is called: handlers lock mutex_ themselves, and a
      // std::mutex cannot be locked twice by one thread.
      std::lock_guard lock(mutex_);
      requests_.push_back(recorded);
      // Copied out so that it can be used after the lock is released, even if answer() replaces
      // the entry meanwhile. The lookup goes by path alone, whatever the method.
      if (auto it = answers_.find(req.path); it != answers_.end()) canned = it->second;
      authorized = token_.empty() || recorded.authorization == "Bearer " + token_;
    }
    // The token check wins over a canned answer, which is therefore seen only by authorized
    // requests.
    if (!authorized) return answerError(res, 401, "bad token");
    if (canned) {
      res.status = canned->first;
      res.set_content(canned->second.first, canned->second.second.c_str());
      return;
    }
    handler(req, res);
  };
  if (method == "GET") {
    server_.server().Get(pattern, guarded);
  } else {
    server_.server().Post(pattern, guarded);
  }
}

// Writes the error response itself when it returns false, so the caller just returns. The handle
// is checked before the group: an unknown handle gives 404 even if the group is malformed too. It
// reads no shared state and needs no lock.
bool FakeGateway::knownTarget(const httplib::Request& req, httplib::Response& res) const {
  std::string label = labelOf(req.matches[1].str());
  if (label != "biz") {
    answerError(res, 404, "unknown handle whatsapp:" + label);
    return false;
  }
  if (!std::string(req.matches[2]).ends_with("@g.us")) {
    answerError(res, 400, "groups only: the group must be a @g.us JID");
    return false;
  }
  return true;
}

json FakeGateway::job(const std::string& id, const std::string& state) const {
  json j = {{"job_id", id},
            {"handle", "whatsapp:biz"},
            {"group", "1203@g.us"},
            {"kind", "send"},
            {"state", state},
            {"created_at", "2026-03-01T09:00:00Z"},
            {"done_at", "0001-01-01T00:00:00Z"}};
  // Only these two states add a field; "queued" and other states carry neither a message id nor an
  // error.
  if (state == "sent") j["message_id"] = "3EB0FAKE";
  if (state == "failed") j["error"] = "wacli: not a participant";
  return j;
}

void FakeGateway::requireToken(std::string token) {
  std::lock_guard lock(mutex_);
  token_ = std::move(token);
}

void FakeGateway::setGroups(json groups) {
  std::lock_guard lock(mutex_);
  groups_ = std::move(groups);
}

void FakeGateway::setMessages(json messages) {
  std::lock_guard lock(mutex_);
  messages_ = std::move(messages);
}

void FakeGateway::setStatus(json status) {
  std::lock_guard lock(mutex_);
  status_ = std::move(status);
}

void FakeGateway::setMedia(const std::string& messageId, Media media) {
  std::lock_guard lock(mutex_);
  media_[messageId] = std::move(media);
}

// The script is shared by all jobs and read at each look, so a change also affects jobs already
// created, which keep their count of looks.
void FakeGateway::scriptJob(std::vector<std::string> states) {
  std::lock_guard lock(mutex_);
  script_ = std::move(states);
}

void FakeGateway::answer(const std::string& path, int status, std::string body,
                         std::string contentType) {
  std::lock_guard lock(mutex_);
  answers_[path] = {status, {std::move(body), std::move(contentType)}};
}

// Returns a copy made under the lock, so a test can walk it while further requests are being
// recorded.
std::vector<FakeGateway::Recorded> FakeGateway::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<FakeGateway::Recorded> FakeGateway::requestsTo(const std::string& path) const {
  std::vector<Recorded> out;
  // requests() does the locking; taking mutex_ here as well would deadlock.
  for (auto& r : requests()) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

}  // namespace eqo::testing
