#pragma once

#include "cli/core/command_tree.hpp"
#include "identity/registry.hpp"
#include "net/http_client.hpp"
#include "util/environment.hpp"
#include "util/streams.hpp"
#include "whatsapp/client.hpp"
#include "whatsapp/local_client.hpp"

namespace eqo::cli {

struct WhatsAppDeps {
  const identity::Registry& identities;
  Streams& io;
  const Environment& env;  // EQO_WA_GATEWAY, WA_GATEWAY_TOKEN
  net::HttpClient& http;   // the process default: no time limit of its own
  whatsapp::WacliRun run;  // runs wacli as a handle in local mode
};

// The flags of `eqo whatsapp` and its subcommands. --handle and --gateway
// may come before or after the subcommand's name.
struct WhatsAppOptions {
  std::string handle;
  std::string gateway;
  whatsapp::ChatsQuery chats;
  whatsapp::ReadQuery read;
  whatsapp::SearchQuery search;
  whatsapp::SendRequest send;
  std::string output;  // attachment's -o
};

// Each subcommand chooses the handle and the mode (this machine's wacli or a
// gateway) and runs there; every failure is a user error.
Result<> runWhatsAppChats(const ContextPtr& context, const WhatsAppDeps& deps,
                          const WhatsAppOptions& options, const std::vector<std::string>& args);
Result<> runWhatsAppGroups(const ContextPtr& context, const WhatsAppDeps& deps,
                           const WhatsAppOptions& options, const std::vector<std::string>& args);
// args: the chat.
Result<> runWhatsAppRead(const ContextPtr& context, const WhatsAppDeps& deps,
                         const WhatsAppOptions& options, const std::vector<std::string>& args);
// args: the query.
Result<> runWhatsAppSearch(const ContextPtr& context, const WhatsAppDeps& deps,
                           const WhatsAppOptions& options, const std::vector<std::string>& args);
// args: the chat.
Result<> runWhatsAppSend(const ContextPtr& context, const WhatsAppDeps& deps,
                         const WhatsAppOptions& options, const std::vector<std::string>& args);
// args: the chat and the message id.
Result<> runWhatsAppAttachment(const ContextPtr& context, const WhatsAppDeps& deps,
                               const WhatsAppOptions& options,
                               const std::vector<std::string>& args);
Result<> runWhatsAppStatus(const ContextPtr& context, const WhatsAppDeps& deps,
                           const WhatsAppOptions& options, const std::vector<std::string>& args);
// args: the job id.
Result<> runWhatsAppJob(const ContextPtr& context, const WhatsAppDeps& deps,
                        const WhatsAppOptions& options, const std::vector<std::string>& args);

// `eqo whatsapp` (alias `wa`) and its subcommands.
void addWhatsAppCommand(CommandTree& tree, WhatsAppDeps deps);

}  // namespace eqo::cli
