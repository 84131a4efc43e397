#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "proc/runner.hpp"
#include "util/json_output.hpp"
#include "whatsapp/client.hpp"

namespace eqo::whatsapp {

// Runs `args` (beginning with "wacli") as the WhatsApp identity `handle`;
// `readOnly` runs ask wacli to refuse writes and bring the store up to date
// first.
using WacliRun =
    std::function<proc::Completed(const ContextPtr& context, const std::string& handle,
                                  const std::vector<std::string>& args, bool readOnly)>;

// The client over this machine's wacli store.
class LocalClient final : public Client {
 public:
  LocalClient(std::string handle, WacliRun run, std::ostream& out)
      : handle_(std::move(handle)), run_(std::move(run)), out_(out) {}

  Result<> chats(const ContextPtr& context, const ChatsQuery& query) override;
  Result<> groups(const ContextPtr& context) override;
  Result<> read(const ContextPtr& context, const ReadQuery& query) override;
  Result<> search(const ContextPtr& context, const SearchQuery& query) override;
  Result<> send(const ContextPtr& context, const SendRequest& request) override;
  Result<> attachment(const ContextPtr& context, const AttachmentRequest& request) override;
  Result<> status(const ContextPtr& context) override;
  Result<> job(const ContextPtr& context, const std::string& jobId) override;

 private:
  // The `data` of `wacli --json <args>`.
  Result<Json> call(const ContextPtr& context, std::vector<std::string> args, bool readOnly);
  Result<> print(const ContextPtr& context, std::vector<std::string> args, bool readOnly);

  std::string handle_;
  WacliRun run_;
  std::ostream& out_;
};

}  // namespace eqo::whatsapp
