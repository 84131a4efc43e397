#pragma once

#include <chrono>
#include <ostream>
#include <string>

#include "net/http_client.hpp"
#include "whatsapp/client.hpp"

namespace eqo::whatsapp {

struct GatewayOptions {
  std::string base;   // the gateway's URL, without trailing slashes
  std::string token;  // sent as a bearer token when not empty
  std::string label;  // the handle's label, as the routes name it
  // How `send --wait` follows a job.
  std::chrono::milliseconds pollInterval = std::chrono::seconds(2);
  std::chrono::milliseconds waitLimit = std::chrono::minutes(5);
};

// The client over a shared gateway's group API. It serves groups only; its
// sends are queued jobs. Requests have no time limit of their own: the
// command's context bounds them.
class GatewayClient final : public Client {
 public:
  GatewayClient(net::HttpClient& http, GatewayOptions options, std::ostream& out)
      : http_(http), options_(std::move(options)), out_(out) {}

  Result<> chats(const ContextPtr& context, const ChatsQuery& query) override;
  Result<> groups(const ContextPtr& context) override;
  Result<> read(const ContextPtr& context, const ReadQuery& query) override;
  Result<> search(const ContextPtr& context, const SearchQuery& query) override;
  Result<> send(const ContextPtr& context, const SendRequest& request) override;
  Result<> attachment(const ContextPtr& context, const AttachmentRequest& request) override;
  Result<> status(const ContextPtr& context) override;
  Result<> job(const ContextPtr& context, const std::string& jobId) override;

 private:
  std::string url(std::string_view path) const { return options_.base + std::string(path); }
  std::string groupsPath() const;
  net::Request request(std::string method, std::string url) const;
  // The answer's body; a transport failure or a status of 300 and above is
  // the error.
  Result<std::string> exchange(const ContextPtr& context, const net::Request& request);
  Result<> printGet(const ContextPtr& context, std::string url);
  // The JID of a group given by JID or by its exact name.
  Result<std::string> resolveGroup(const ContextPtr& context, const std::string& chat);
  Result<net::Request> sendRequest(const std::string& group, const SendRequest& send) const;
  Result<> waitForJob(const ContextPtr& context, const std::string& answer);

  net::HttpClient& http_;
  GatewayOptions options_;
  std::ostream& out_;
};

// The file name a Content-Disposition header offers: the text after
// "filename=", read as a double-quoted string, reduced to its base name.
// nullopt when there is none or it does not read.
std::optional<std::string> offeredFileName(std::string_view disposition);

}  // namespace eqo::whatsapp
