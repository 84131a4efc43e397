#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/http_test_server.hpp"

namespace eqo::testing {

// A stand-in for a shared gateway's group API on loopback: the routes, the
// bearer check, target checks, multipart and JSON sends, and jobs whose
// states follow a script. Every request is recorded.
class FakeGateway {
 public:
  struct Part {
    std::string content;
    std::string filename;
    std::string contentType;
  };
  struct Recorded {
    std::string method;
    std::string path;    // decoded
    std::string target;  // as sent
    std::map<std::string, std::string> query;
    std::string authorization;
    std::string contentType;
    std::string body;                   // JSON sends
    std::map<std::string, Part> parts;  // multipart sends, by field name
  };
  struct Media {
    int status = 200;
    std::string body;
    std::string contentType = "application/octet-stream";
    std::string disposition;  // no Content-Disposition when empty
  };

  FakeGateway();

  std::string url() const { return server_.url(); }
  // Every route answers 401 "bad token" without "Bearer <token>".
  void requireToken(std::string token);
  // The groups of every known handle, as {"JID", "Name"} objects.
  void setGroups(nlohmann::json groups);
  void setMessages(nlohmann::json messages);
  void setStatus(nlohmann::json status);
  void setMedia(const std::string& messageId, Media media);
  // The states a new send job reports on successive looks (the last one
  // repeats); its first answer is always "queued".
  void scriptJob(std::vector<std::string> states);
  // Answers `path` (decoded) with this status and raw body instead.
  void answer(const std::string& path, int status, std::string body,
              std::string contentType = "application/json");

  std::vector<Recorded> requests() const;
  // The requests whose decoded path is `path`.
  std::vector<Recorded> requestsTo(const std::string& path) const;

 private:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  void route(const std::string& method, const std::string& pattern, Handler handler);
  bool knownTarget(const httplib::Request& req, httplib::Response& res) const;
  nlohmann::json job(const std::string& id, const std::string& state) const;

  mutable std::mutex mutex_;
  std::string token_;
  nlohmann::json groups_ = nlohmann::json::array();
  nlohmann::json messages_ = nlohmann::json::array();
  nlohmann::json status_ = nlohmann::json::object();
  std::map<std::string, Media> media_;
  std::vector<std::string> script_{"sent"};
  std::map<std::string, std::size_t> looks_;  // job id → answers given
  std::map<std::string, std::pair<int, std::pair<std::string, std::string>>> answers_;
  std::vector<Recorded> requests_;
  int jobs_ = 0;
  HttpTestServer server_;
};

}  // namespace eqo::testing
