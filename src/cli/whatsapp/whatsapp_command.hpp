#pragma once

#include "cli/core/command_tree.hpp"
#include "identity/registry.hpp"
#include "net/http_client.hpp"
#include "util/environment.hpp"
#include "util/streams.hpp"
#include "whatsapp/local_client.hpp"

namespace eqo::cli {

struct WhatsAppDeps {
  const identity::Registry& identities;
  Streams& io;
  const Environment& env;  // EQO_WA_GATEWAY, WA_GATEWAY_TOKEN
  net::HttpClient& http;   // the process default: no time limit of its own
  whatsapp::WacliRun run;  // runs wacli as a handle in local mode
};

// `eqo whatsapp` (alias `wa`) and its subcommands.
void addWhatsAppCommand(CommandTree& tree, WhatsAppDeps deps);

}  // namespace eqo::cli
