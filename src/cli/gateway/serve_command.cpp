#include "cli/gateway/serve_command.hpp"

#include <fmt/format.h>

#include "cli/core/command_error.hpp"
#include "cli/core/flag_values.hpp"
#include "cli/gateway/service_commands.hpp"
#include "gateway/api/api_service.hpp"
#include "gateway/tokens.hpp"
#include "identity/whatsapp.hpp"
#include "util/duration.hpp"

namespace eqo::cli {
namespace {

constexpr const char* kShort =
    "Own every WhatsApp store: keep each synced and relay live messages to subscribers.";
constexpr const char* kLong =
    "Own every WhatsApp store: keep each synced and relay live messages to subscribers.\n\n"
    "eqo serve is the single process that runs `wacli sync --follow` for every\nconfigured "
    "whatsapp: handle, so that no two writers ever share a store.\nConsumers subscribe over "
    "loopback with the token in ~/.config/eqo/serve.token\ninstead of running their own "
    "syncer.\n\n  eqo serve install           run it as a service (launchd on macOS, systemd "
    "--user on Linux)\n  eqo serve --api-addr ADDR   also serve the group API to other "
    "machines (private address only)\n  eqo serve status            what it owns, pids, last "
    "live message, subscribers";

// The bound WhatsApp handles, sorted by label, and the wacli to run.
Result<std::pair<std::string, std::vector<gateway::SyncedAccount>>> whatsappHandles(
    const ServeDeps& deps) {
  auto* whatsapp = deps.identities->whatsapp();
  if (whatsapp == nullptr) return fail(userErr("whatsapp adapter unavailable"));
  auto wacli = whatsapp->toolPath();
  if (!wacli) return fail(userErr("eqo serve: {}", wacli.error().message()));
  std::vector<gateway::SyncedAccount> handles;
  auto labels = whatsapp->labels();
  std::sort(labels.begin(), labels.end());
  for (const auto& label : labels) {
    handles.push_back(gateway::SyncedAccount{label, whatsapp->account(label).value_or("")});
  }
  return std::pair{*wacli, std::move(handles)};
}

}  // namespace

Result<> runServe(const ContextPtr& context, const ServeDeps& deps, const ServeOptions& options,
                  const std::vector<std::string>&) {
  auto [wacli, handles] = EQO_TRY(whatsappHandles(deps));
  auto token = gateway::loadOrCreateToken(gateway::tokenPath(deps.configDir));
  if (!token) return fail(userErr("eqo serve: token: {}", token.error().message()));
  std::string apiToken;
  if (!options.apiAddr.empty() && options.apiToken) {
    auto loaded = gateway::loadOrCreateToken(gateway::apiTokenPath(deps.configDir));
    if (!loaded) return fail(userErr("eqo serve: api token: {}", loaded.error().message()));
    apiToken = *loaded;
  }
  auto log = std::make_shared<gateway::StreamLog>(deps.io.err);
  gateway::LogFn logf = [log](const std::string& line) { (*log)(line); };

  gateway::ServerOptions serverOptions{
      .wacli = wacli,
      .handles = handles,
      .addr = options.addr,
      .token = *token,
      .logDir = deps.configDir + "/logs",
      .logf = logf,
      .daily = deps.daily ? deps.daily(logf) : gateway::DailyFn{},
      .dueNow = deps.dueNow,
      .apiAddr = options.apiAddr,
      .apiToken = apiToken,
      .groups = options.apiGroups,
      .sendGap = options.sendGap,
      .fetchAllow = options.fetchAllow,
  };
  gateway::ServerDeps serverDeps{
      .clock = deps.clock,
      .runner = *deps.runner,
      .childEnv = deps.env.entries(),
      .httpsClient = &deps.http,
      .api =
          deps.api ? deps.api : gateway::api::groupApiFactory(*deps.runner, deps.http, deps.clock),
  };
  gateway::Server server(std::move(serverOptions), std::move(serverDeps));
  return server.run(context);
}

void addServeCommand(CommandTree& tree, ServeDeps deps) {
  auto shared = std::make_shared<ServeDeps>(std::move(deps));
  auto options = std::make_shared<ServeOptions>();
  CLI::App& serve = tree.add(tree.root(), "serve", kShort, noArgs(),
                             [shared, options](const ContextPtr& context, const Invocation& call) {
                               return runServe(context, *shared, *options, call.args);
                             });
  tree.setLongHelp(serve, kLong);
  serve.add_option("--addr", options->addr, "loopback address to listen on")
      ->type_name("ADDR")
      ->default_str("127.0.0.1:14320");
  serve
      .add_option("--api-addr", options->apiAddr,
                  "also serve the group API on this PRIVATE address (e.g. a WireGuard peer "
                  "address, 10.8.0.1:14321); never a public or wildcard one")
      ->type_name("ADDR");
  serve.add_flag("--api-token", options->apiToken,
                 "require the bearer token in ~/.config/eqo/serve-api.token on the group API "
                 "(default: none; the private-address bind is the gate)");
  serve
      .add_option("--api-groups", options->apiGroups,
                  "group JIDs the API may touch (default: any @g.us group)")
      ->type_name("JID")
      ->delimiter(',')
      ->allow_extra_args(false);
  serve
      .add_option_function<std::string>(
          "--send-gap",
          [options](const std::string& text) {
            auto parsed = parseDuration(text);
            if (!parsed) throw CLI::ValidationError("--send-gap", badDurationText(text));
            options->sendGap = *parsed;
          },
          "minimum time between API sends")
      ->type_name("DURATION")
      ->default_str("10s");
  tree.setExamples(serve,
                   "  eqo serve\n"
                   "  # also serve the group API to a WireGuard peer\n"
                   "  eqo serve --api-addr 10.8.0.1:14321 --api-groups 120363000000000000@g.us\n");
  serve
      .add_option_function<std::vector<std::string>>(
          "--api-fetch-allow",
          [options](const std::vector<std::string>& ranges) {
            for (const auto& text : ranges) {
              auto range = gateway::parseIpRange(text);
              if (!range) throw CLI::ValidationError("--api-fetch-allow", range.error().message());
              options->fetchAllow.push_back(*range);
            }
          },
          "let URL attachments come from this CIDR range too (repeatable; by default loopback, "
          "link-local, private, multicast and unspecified addresses are refused)")
      ->allow_extra_args(false);
  addServiceCommands(
      tree, serve,
      ServiceDeps{shared->runner, shared->http, shared->env, shared->clock, shared->io});
}

}  // namespace eqo::cli
