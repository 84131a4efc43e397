#include "cli/whatsapp/whatsapp_command.hpp"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "cli/core/command_error.hpp"
#include "whatsapp/gateway_client.hpp"
#include "whatsapp/target.hpp"

namespace eqo::cli {
namespace {

using whatsapp::Client;

// Synopsis lines of the long help, with their notes.
constexpr std::pair<std::string_view, std::string_view> kSynopsis[] = {
    {"eqo whatsapp chats [--query Q] [--limit N]", "chats on this machine's handle"},
    {"eqo whatsapp groups", "groups (JID + name)"},
    {"eqo whatsapp read <chat> [--limit N | --after-id ID]", ""},
    {"eqo whatsapp search <query> [--chat C] [--limit N]", ""},
    {"eqo whatsapp send <chat> --text \"hi\" [--file F | --url U]", ""},
    {"eqo whatsapp attachment <chat> <msg-id> [-o DIR|FILE]", ""},
    {"eqo whatsapp status | job <job-id>", "(gateway)"},
};

std::string longHelp() {
  std::size_t width = 0;
  for (const auto& [line, note] : kSynopsis) width = std::max(width, line.size());
  std::string text = "WhatsApp through eqo. Output is JSON.\n\n";
  for (const auto& [line, note] : kSynopsis) {
    std::string row = fmt::format("  {:<{}}  {}", line, width, note);
    while (row.ends_with(' ')) row.pop_back();
    text += row + "\n";
  }
  text += fmt::format(
      "\nA chat is a JID (group or user), a +E.164 number, or an exact chat or group name.\n\n"
      "--gateway URL (or $EQO_WA_GATEWAY) uses a shared `eqo serve` instead of a local\n"
      "device, e.g. --gateway {}, reached over WireGuard. The gateway\n"
      "serves groups only, and its sends are asynchronous: --wait polls a send until\n"
      "it is sent or failed.",
      whatsapp::kExampleGateway);
  return text;
}

struct PersistentFlags {
  std::string handle;
  std::string gateway;
};

struct Flags {
  whatsapp::ChatsQuery chats;
  whatsapp::ReadQuery read;
  whatsapp::SearchQuery search;
  whatsapp::SendRequest send;
  std::string output;
};

class WhatsAppCommand {
 public:
  explicit WhatsAppCommand(WhatsAppDeps deps) : deps_(std::move(deps)) {}

  PersistentFlags persistent;
  Flags flags;

  // Chooses the handle and the mode, then runs `operation` on that mode's
  // client; every failure is a user error.
  Result<> run(const ContextPtr& context,
               const std::function<Result<>(Client&, const ContextPtr&)>& operation) {
    auto target = whatsapp::chooseTarget(
        {persistent.handle, persistent.gateway, deps_.env.value("EQO_WA_GATEWAY"), localHandles()});
    if (!target) return fail(userErr("{}", target.error().message()));
    std::unique_ptr<Client> client = clientFor(*target);
    auto outcome = operation(*client, context);
    deps_.io.out.flush();
    if (!outcome) return fail(userErr("{}", outcome.error().message()));
    return {};
  }

 private:
  std::vector<std::string> localHandles() const {
    std::vector<std::string> handles;
    auto adapter = deps_.identities.get("whatsapp");
    if (!adapter) return handles;
    for (const auto& label : (*adapter)->labels()) handles.push_back("whatsapp:" + label);
    return handles;
  }

  std::unique_ptr<Client> clientFor(const whatsapp::Target& target) {
    if (!target.viaGateway()) {
      return std::make_unique<whatsapp::LocalClient>(target.handle, deps_.run, deps_.io.out);
    }
    whatsapp::GatewayOptions options;
    options.base = target.gateway;
    options.token = deps_.env.value("WA_GATEWAY_TOKEN");
    options.label = target.label();
    return std::make_unique<whatsapp::GatewayClient>(deps_.http, std::move(options), deps_.io.out);
  }

  WhatsAppDeps deps_;
};

using Operation = std::function<Result<>(Client&, const ContextPtr&, const Invocation&)>;

CLI::App& addSubcommand(CommandTree& tree, CLI::App& group,
                        const std::shared_ptr<WhatsAppCommand>& command, std::string_view use,
                        std::string shortText, ArgRule rule, Operation operation) {
  CLI::App& app = tree.add(group, use, std::move(shortText), rule,
                           [command, operation](const ContextPtr& context, const Invocation& call) {
                             return command->run(context, [&](Client& client, const ContextPtr& c) {
                               return operation(client, c, call);
                             });
                           });
  // --handle and --gateway are valid after the subcommand's name too.
  app.fallthrough();
  return app;
}

}  // namespace

void addWhatsAppCommand(CommandTree& tree, WhatsAppDeps deps) {
  auto command = std::make_shared<WhatsAppCommand>(std::move(deps));
  Flags& flags = command->flags;

  CLI::App& group = tree.addGroup(
      tree.root(), "whatsapp",
      "WhatsApp: list chats/groups, read a chat, send text or a file, fetch an attachment.");
  group.alias("wa");
  tree.setLongHelp(group, longHelp());
  group
      .add_option("-H,--handle", command->persistent.handle,
                  "whatsapp handle, e.g. whatsapp:biz (default: the only local one; biz on a "
                  "gateway)")
      ->type_name("HANDLE");
  group
      .add_option("--gateway", command->persistent.gateway,
                  "shared eqo serve URL (default $EQO_WA_GATEWAY)")
      ->type_name("URL");

  CLI::App& chats =
      addSubcommand(tree, group, command, "chats", "List chats (local handle only).", noArgs(),
                    [&flags](Client& client, const ContextPtr& context, const Invocation&) {
                      return client.chats(context, flags.chats);
                    });
  chats.add_option("--query", flags.chats.query, "filter by name")->type_name("TEXT");
  chats.add_option("--limit", flags.chats.limit, "max chats")
      ->type_name("N")
      ->capture_default_str();
  tree.setExamples(chats, "  eqo whatsapp chats --query family --limit 5\n");

  addSubcommand(tree, group, command, "groups", "List groups (JID + name).", noArgs(),
                [](Client& client, const ContextPtr& context, const Invocation&) {
                  return client.groups(context);
                });

  CLI::App& read = addSubcommand(
      tree, group, command, "read <chat>",
      "Read a chat: newest first, or everything after a message id (oldest first).", exactArgs(1),
      [&flags](Client& client, const ContextPtr& context, const Invocation& call) {
        whatsapp::ReadQuery query = flags.read;
        query.chat = call.args[0];
        return client.read(context, query);
      });
  read.add_option("--limit", flags.read.limit, "max messages (newest first)")
      ->type_name("N")
      ->capture_default_str();
  read.add_option("--after-id", flags.read.afterId,
                  "only messages after this message id, oldest first")
      ->type_name("ID");
  tree.setExamples(read,
                   "  eqo whatsapp read \"Family\" --limit 20\n"
                   "  eqo wa read 120363000000000000@g.us --after-id 3EB0C767D26A1D8E2F\n");

  CLI::App& search = addSubcommand(
      tree, group, command, "search <query>",
      "Full-text search messages (local handle; for every source at once use `eqo find`).",
      exactArgs(1), [&flags](Client& client, const ContextPtr& context, const Invocation& call) {
        whatsapp::SearchQuery query = flags.search;
        query.query = call.args[0];
        return client.search(context, query);
      });
  search.add_option("--chat", flags.search.chat, "limit to one chat")->type_name("CHAT");
  search.add_option("--limit", flags.search.limit, "max hits")
      ->type_name("N")
      ->capture_default_str();
  tree.setExamples(search,
                   "  eqo whatsapp search invoice\n"
                   "  eqo wa search \"dinner friday\" --chat +4915112345678 --limit 5\n");

  CLI::App& send = addSubcommand(
      tree, group, command, "send <chat>", "Send text, or a file with an optional caption.",
      exactArgs(1), [&flags](Client& client, const ContextPtr& context, const Invocation& call) {
        whatsapp::SendRequest request = flags.send;
        request.chat = call.args[0];
        return client.send(context, request);
      });
  send.add_option("--text", flags.send.text, "message text (caption when a file is attached)")
      ->type_name("TEXT");
  send.add_option("--file", flags.send.file, "local file to attach (100 MB max on the gateway)")
      ->type_name("FILE");
  send.add_option("--url", flags.send.url, "http(s) file the gateway fetches and attaches")
      ->type_name("URL");
  send.add_option("--filename", flags.send.filename, "display name for the file")
      ->type_name("NAME");
  send.add_flag("--voice", flags.send.voice,
                "send an OGG/Opus --file as a voice note (local handle)");
  send.add_flag("--wait", flags.send.wait, "gateway: poll the job until sent or failed");
  tree.setExamples(
      send,
      "  eqo whatsapp send +4915112345678 --text \"on my way\"\n"
      "  eqo wa send \"Team\" --file report.pdf --text \"this week's numbers\"\n"
      "  eqo wa --gateway http://10.8.0.1:14321 send 120363000000000000@g.us --text hi "
      "--wait\n");

  CLI::App& attachment = addSubcommand(
      tree, group, command, "attachment <chat> <msg-id>", "Download a message's attachment.",
      exactArgs(2), [&flags](Client& client, const ContextPtr& context, const Invocation& call) {
        return client.attachment(context, {call.args[0], call.args[1], flags.output});
      });
  attachment.alias("media");
  attachment
      .add_option("-o,--output", flags.output,
                  "directory or file to write (default: current directory)")
      ->type_name("PATH");
  tree.setExamples(attachment,
                   "  eqo whatsapp attachment \"Family\" 3EB0C767D26A1D8E2F -o photos/\n"
                   "  eqo wa media +4915112345678 3EB0C767D26A1D8E2F -o invoice.pdf\n");

  addSubcommand(tree, group, command, "status", "Gateway status (handles, syncers).", noArgs(),
                [](Client& client, const ContextPtr& context, const Invocation&) {
                  return client.status(context);
                });
  CLI::App& job = addSubcommand(
      tree, group, command, "job <job-id>", "State of a gateway send: queued|sending|sent|failed.",
      exactArgs(1), [](Client& client, const ContextPtr& context, const Invocation& call) {
        return client.job(context, call.args[0]);
      });
  tree.setExamples(job, "  eqo wa --gateway http://10.8.0.1:14321 job 9f86d081884c7d65\n");
}

}  // namespace eqo::cli
