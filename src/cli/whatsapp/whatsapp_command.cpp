/*
 * Defines the whatsapp command group and runs its subcommands against either a local device or a
 * shared gateway. Parsing fills one options object shared by the whole group, and each
 * subcommand's callback passes it to a small handler. The handler adds the positional arguments
 * and gives onClient an operation; onClient picks the target, builds the matching client and runs
 * the operation on it. Handlers therefore don't know which mode they are in, and a new subcommand
 * needs a handler, a Client method and a registration.
 */
#include "cli/whatsapp/whatsapp_command.hpp"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "base/handle.hpp"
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

// Builds the text in two passes over the synopsis table, one to measure and one to print, so
// adding a row realigns the notes by itself.
std::string longHelp() {
  std::size_t width = 0;
  // The send row is the longest at 57 characters. The groups row has 19 and is padded with 38
  // blanks, so with the indent of two and the gap of two, the notes start after 61 characters.
  for (const auto& [line, note] : kSynopsis) width = std::max(width, line.size());
  std::string text = "WhatsApp through eqo. Output is JSON.\n\n";
  for (const auto& [line, note] : kSynopsis) {
    // The nested braces take their value from the argument after `line`, so the order line, width,
    // note matters. Rows with an empty note would end in padding, which the loop below strips.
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

// Local handles are the bound whatsapp labels, as handles.
std::vector<std::string> localHandles(const WhatsAppDeps& deps) {
  std::vector<std::string> handles;
  auto adapter = deps.identities.get("whatsapp");
  // A missing whatsapp adapter counts as having no local handles rather than as an error, which
  // leaves the decision to chooseTarget.
  if (!adapter) return handles;
  for (const auto& label : (*adapter)->labels()) {
    handles.push_back(handleOf(HandleKind::WhatsApp, label));
  }
  return handles;
}

// The one place where the two modes part. The caller owns the client; both kinds are given
// deps.io.out to write to, so deps has to outlive the client.
std::unique_ptr<Client> clientFor(const WhatsAppDeps& deps, const whatsapp::Target& target) {
  if (!target.viaGateway()) {
    return std::make_unique<whatsapp::LocalClient>(target.handle, deps.run, deps.io.out);
  }
  whatsapp::GatewayOptions options;
  options.base = target.gateway;
  // The token comes from the environment and has no flag, which keeps it out of the command line.
  options.token = deps.env.value("WA_GATEWAY_TOKEN");
  options.label = target.label();
  return std::make_unique<whatsapp::GatewayClient>(deps.http, std::move(options), deps.io.out);
}

// Chooses the handle and the mode, then runs `operation` on that mode's
// client; every failure is a user error.
Result<> onClient(const WhatsAppDeps& deps, const WhatsAppOptions& options,
                  const std::function<Result<>(Client&)>& operation) {
  // The flag and the environment variable are passed separately, so chooseTarget can tell an
  // explicit gateway from a default one. The local handles let it settle on a handle when none was
  // named.
  auto target = whatsapp::chooseTarget(
      {options.handle, options.gateway, deps.env.value("EQO_WA_GATEWAY"), localHandles(deps)});
  if (!target) return fail(userErr("{}", target.error().message()));
  std::unique_ptr<Client> client = clientFor(deps, *target);
  auto outcome = operation(*client);
  // Flushed before the outcome is looked at, so output the client wrote before failing comes out
  // ahead of the error.
  deps.io.out.flush();
  if (!outcome) return fail(userErr("{}", outcome.error().message()));
  return {};
}

using Run = Result<> (*)(const ContextPtr&, const WhatsAppDeps&, const WhatsAppOptions&,
                         const std::vector<std::string>&);

// Registers one subcommand so that its callback calls `run` with the shared dependencies and
// options. `run` is a plain function pointer, so handlers can't carry state of their own: what
// they need arrives through deps, options and the arguments. The callback's shared pointers keep
// both objects alive after registration has returned.
CLI::App& addSubcommand(CommandTree& tree, CLI::App& group,
                        const std::shared_ptr<WhatsAppDeps>& deps,
                        const std::shared_ptr<WhatsAppOptions>& options, std::string_view use,
                        std::string shortText, ArgRule rule, Run run) {
  CLI::App& app = tree.add(group, use, std::move(shortText), rule,
                           [deps, options, run](const ContextPtr& context, const Invocation& call) {
                             return run(context, *deps, *options, call.args);
                           });
  // --handle and --gateway are valid after the subcommand's name too.
  app.fallthrough();
  return app;
}

}  // namespace

// Here and in the handlers below, the lambda captures by reference. That holds because onClient
// runs the operation before it returns; storing it for later would leave the references dangling.
Result<> runWhatsAppChats(const ContextPtr& context, const WhatsAppDeps& deps,
                          const WhatsAppOptions& options, const std::vector<std::string>&) {
  return onClient(deps, options,
                  [&](Client& client) { return client.chats(context, options.chats); });
}

Result<> runWhatsAppGroups(const ContextPtr& context, const WhatsAppDeps& deps,
                           const WhatsAppOptions& options, const std::vector<std::string>&) {
  return onClient(deps, options, [&](Client& client) { return client.groups(context); });
}

Result<> runWhatsAppRead(const ContextPtr& context, const WhatsAppDeps& deps,
                         const WhatsAppOptions& options, const std::vector<std::string>& args) {
  // The flags were parsed into options.read, which is const here, so a copy takes the positional
  // chat. The same pattern serves search and send.
  whatsapp::ReadQuery query = options.read;
  query.chat = args.at(0);
  return onClient(deps, options, [&](Client& client) { return client.read(context, query); });
}

Result<> runWhatsAppSearch(const ContextPtr& context, const WhatsAppDeps& deps,
                           const WhatsAppOptions& options, const std::vector<std::string>& args) {
  // The positional argument is the text to look for; a chat to limit the search to comes from the
  // --chat flag and is already in the copy.
  whatsapp::SearchQuery query = options.search;
  query.query = args.at(0);
  return onClient(deps, options, [&](Client& client) { return client.search(context, query); });
}

Result<> runWhatsAppSend(const ContextPtr& context, const WhatsAppDeps& deps,
                         const WhatsAppOptions& options, const std::vector<std::string>& args) {
  // Text, file, URL and the other flags go to the client as parsed; this handler doesn't check
  // which of them were given or how they combine.
  whatsapp::SendRequest request = options.send;
  request.chat = args.at(0);
  return onClient(deps, options, [&](Client& client) { return client.send(context, request); });
}

Result<> runWhatsAppAttachment(const ContextPtr& context, const WhatsAppDeps& deps,
                               const WhatsAppOptions& options,
                               const std::vector<std::string>& args) {
  // Reading two arguments relies on the exactArgs(2) rule at registration. The braces fill the
  // request in the order chat, message id, output path.
  return onClient(deps, options, [&](Client& client) {
    return client.attachment(context, {args.at(0), args.at(1), options.output});
  });
}

Result<> runWhatsAppStatus(const ContextPtr& context, const WhatsAppDeps& deps,
                           const WhatsAppOptions& options, const std::vector<std::string>&) {
  return onClient(deps, options, [&](Client& client) { return client.status(context); });
}

Result<> runWhatsAppJob(const ContextPtr& context, const WhatsAppDeps& deps,
                        const WhatsAppOptions& options, const std::vector<std::string>& args) {
  // The job id is passed as typed; the registration's exactArgs(1) makes sure there is one.
  return onClient(deps, options, [&](Client& client) { return client.job(context, args.at(0)); });
}

// Builds the group once at startup. deps is taken by value and moved into shared ownership because
// the callbacks run after this function has returned.
void addWhatsAppCommand(CommandTree& tree, WhatsAppDeps deps) {
  auto shared = std::make_shared<WhatsAppDeps>(std::move(deps));
  auto options = std::make_shared<WhatsAppOptions>();
  // The options below are bound to addresses inside this object, so it must not be replaced or
  // moved before parsing is over. Each subcommand has its own part of it, which is why the three
  // --limit flags of chats, read and search don't overwrite one another.
  WhatsAppOptions& flags = *options;

  CLI::App& group = tree.addGroup(
      tree.root(), "whatsapp",
      "WhatsApp: list chats/groups, read a chat, send text or a file, fetch an attachment.");
  group.alias("wa");
  tree.setLongHelp(group, longHelp());
  // Bound on the group, so one value serves whichever subcommand is run. Both options may stand
  // before or after the subcommand's name, since addSubcommand turns on fallthrough.
  group
      .add_option("-H,--handle", flags.handle,
                  "whatsapp handle, e.g. whatsapp:biz (default: the only local one; biz on a "
                  "gateway)")
      ->type_name("HANDLE");
  group.add_option("--gateway", flags.gateway, "shared eqo serve URL (default $EQO_WA_GATEWAY)")
      ->type_name("URL");

  CLI::App& chats = addSubcommand(tree, group, shared, options, "chats",
                                  "List chats (local handle only).", noArgs(), runWhatsAppChats);
  chats.add_option("--query", flags.chats.query, "filter by name")->type_name("TEXT");
  // capture_default_str puts the value the field holds right now into the help text, so a default
  // changed in the options struct shows up there without an edit here.
  chats.add_option("--limit", flags.chats.limit, "max chats")
      ->type_name("N")
      ->capture_default_str();
  tree.setExamples(chats, "  eqo whatsapp chats --query family --limit 5\n");

  addSubcommand(tree, group, shared, options, "groups", "List groups (JID + name).", noArgs(),
                runWhatsAppGroups);

  CLI::App& read =
      addSubcommand(tree, group, shared, options, "read <chat>",
                    "Read a chat: newest first, or everything after a message id (oldest first).",
                    exactArgs(1), runWhatsAppRead);
  read.add_option("--limit", flags.read.limit, "max messages (newest first)")
      ->type_name("N")
      ->capture_default_str();
  // Both this and --limit are accepted in one call and reach the client together in the query.
  read.add_option("--after-id", flags.read.afterId,
                  "only messages after this message id, oldest first")
      ->type_name("ID");
  tree.setExamples(read,
                   "  eqo whatsapp read \"Family\" --limit 20\n"
                   "  eqo wa read 120363000000000000@g.us --after-id 3EB0C767D26A1D8E2F\n");

  CLI::App& search = addSubcommand(
      tree, group, shared, options, "search <query>",
      "Full-text search messages (local handle; for every source at once use `eqo find`).",
      exactArgs(1), runWhatsAppSearch);
  // Names the chat by flag because the one positional argument is taken by the query; without it
  // the chat field keeps its default.
  search.add_option("--chat", flags.search.chat, "limit to one chat")->type_name("CHAT");
  search.add_option("--limit", flags.search.limit, "max hits")
      ->type_name("N")
      ->capture_default_str();
  tree.setExamples(search,
                   "  eqo whatsapp search invoice\n"
                   "  eqo wa search \"dinner friday\" --chat +4915112345678 --limit 5\n");

  // The chat is positional and the content comes from flags, so a message that begins with a dash
  // isn't mistaken for the chat.
  CLI::App& send = addSubcommand(tree, group, shared, options, "send <chat>",
                                 "Send text, or a file with an optional caption.", exactArgs(1),
                                 runWhatsAppSend);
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
  // Sent along in the request like the other flags; the polling is up to the client, not to the
  // handler.
  send.add_flag("--wait", flags.send.wait, "gateway: poll the job until sent or failed");
  tree.setExamples(
      send,
      "  eqo whatsapp send +4915112345678 --text \"on my way\"\n"
      "  eqo wa send \"Team\" --file report.pdf --text \"this week's numbers\"\n"
      "  eqo wa --gateway http://10.8.0.1:14321 send 120363000000000000@g.us --text hi "
      "--wait\n");

  CLI::App& attachment =
      addSubcommand(tree, group, shared, options, "attachment <chat> <msg-id>",
                    "Download a message's attachment.", exactArgs(2), runWhatsAppAttachment);
  // Makes `eqo wa media` the same command as `eqo whatsapp attachment`, as the second example
  // below shows.
  attachment.alias("media");
  // Stored directly in the options object instead of in a request part, since the handler builds
  // the attachment request itself.
  attachment
      .add_option("-o,--output", flags.output,
                  "directory or file to write (default: current directory)")
      ->type_name("PATH");
  tree.setExamples(attachment,
                   "  eqo whatsapp attachment \"Family\" 3EB0C767D26A1D8E2F -o photos/\n"
                   "  eqo wa media +4915112345678 3EB0C767D26A1D8E2F -o invoice.pdf\n");

  // Needs no reference to the returned command, as it has neither flags nor examples to add.
  addSubcommand(tree, group, shared, options, "status", "Gateway status (handles, syncers).",
                noArgs(), runWhatsAppStatus);
  CLI::App& job = addSubcommand(tree, group, shared, options, "job <job-id>",
                                "State of a gateway send: queued|sending|sent|failed.",
                                exactArgs(1), runWhatsAppJob);
  tree.setExamples(job, "  eqo wa --gateway http://10.8.0.1:14321 job 9f86d081884c7d65\n");
}

}  // namespace eqo::cli
