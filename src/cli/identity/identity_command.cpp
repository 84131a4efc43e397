/*
 * Adds, removes and lists the bindings that tie an eqo handle to an account of another tool.
 * Changes follow one path: check the handle, take the lock, load the config, edit it in memory and
 * save it. Listing reads the config without the lock. The three commands describe their outcome
 * with the same record, which one function turns into JSON, while text output is written by the
 * command itself. The external tools are not contacted here.
 */
#include "cli/identity/identity_command.hpp"

#include <array>
#include <memory>

#include <fmt/format.h>

#include "base/handle.hpp"
#include "cli/core/command_error.hpp"
#include "config/update_lock.hpp"
#include "identity/bindings.hpp"
#include "util/json_output.hpp"
#include "util/quote.hpp"
#include "util/table.hpp"
#include "util/trim.hpp"

namespace eqo::cli {
namespace {

// The order here is the order of the listing, and the handle check accepts just these kinds. Other
// code treats whatever is not one of the two as the other, so a third kind also needs changes in
// runIdentitySet, runIdentityList and ownerOf.
constexpr std::array<std::string_view, 2> kKinds{"github", "whatsapp"};
// Sent as "next" in JSON and to standard error in text mode, so both readers learn that the
// binding is unverified.
constexpr const char* kNext =
    "binding written; eqo has not verified it. Run `eqo accounts` for the state the owning tool "
    "reports.";

constexpr const char* kIdentityHelp =
    "Manage external identity bindings: what `eqo with <handle>` resolves for every\nexternal "
    "identity kind — whatsapp: a wacli account, github: a gh login.\n\neqo stores only the "
    "selector another tool needs, never a credential. Writing a\nbinding says nothing about "
    "whether the account is paired or logged in: `eqo\naccounts --check` reports what the owning "
    "tool says.\n\nBrowser profiles are not an eqo identity; the tabwright tool keeps its own.";

// Shared by set, remove and list. An empty account, login, action or next means "does not apply".
// The initialisers below are positional, so reordering these fields would silently swap strings.
struct Binding {
  std::string handle;
  std::string kind;
  std::string label;
  std::string account;
  std::string login;
  std::string action;
  std::string next;
};

Json toJson(const Binding& b) {
  Json j = Json::object();
  j["handle"] = b.handle;
  j["kind"] = b.kind;
  j["label"] = b.label;
  // Optional keys are dropped when empty: setting a github binding gives login, action and next
  // but no account.
  if (!b.account.empty()) j["account"] = b.account;
  if (!b.login.empty()) j["login"] = b.login;
  if (!b.action.empty()) j["action"] = b.action;
  if (!b.next.empty()) j["next"] = b.next;
  return j;
}

Result<Handle> parseIdentityHandle(const std::string& text) {
  auto handle = parseHandle(text);
  if (!handle) return fail(userErr("{}", handle.error().message()));
  // A well-formed handle can still be of the wrong kind. "google:work" parses, then fails here
  // with a pointer to `eqo setup google`.
  if (std::find(kKinds.begin(), kKinds.end(), handle->provider) == kKinds.end()) {
    return fail(userErr(
        "unknown identity kind {}. Known kinds: {}. (OAuth providers are configured with `eqo "
        "setup {}`)",
        quote(handle->provider), fmt::join(kKinds, ", "), handle->provider));
  }
  return *handle;
}

// Held from reading the bindings to writing them back.
Result<FileLock> lockBindings(const ContextPtr& context, const std::string& path) {
  auto lock = config::lockForUpdate(context, path);
  // Uses the same prefix and error class as a failed write, so to the user both read as a failed
  // save.
  if (!lock) return fail(netErr("config: save: {}", lock.error().message()));
  return lock;
}

Result<> saveBindings(const config::Config& config, const std::string& path) {
  auto saved = config::save(config, path);
  if (!saved) return fail(netErr("config: save: {}", saved.error().message()));
  return {};
}

std::string ownerOf(std::string_view kind) {
  // Anything but github maps to wacli, which holds because callers pass kinds taken from kKinds.
  return kind == "github" ? "gh" : "wacli";
}

}  // namespace

Result<> runIdentitySet(const ContextPtr& context, const IdentityDeps& deps,
                        const IdentityOptions& options, const std::vector<std::string>& args) {
  Streams& io = deps.io;
  const std::string& path = deps.configPath;
  // All arguments are checked before the lock is taken, so a bad command line neither waits for
  // another process nor touches the config.
  Handle handle = EQO_TRY(parseIdentityHandle(args.at(0)));
  // An account made of spaces alone becomes empty and is then treated as not given.
  std::string account(trimSpace(options.account));
  // One field is filled, depending on the kind; the other stays empty and so drops out of the
  // JSON.
  config::IdentityConfig binding;
  if (handle.provider == "whatsapp") {
    if (account.empty()) {
      return fail(userErr(
          "whatsapp:{} needs a wacli account name. Use: eqo identity set whatsapp:{} --account "
          "<name>",
          handle.label, handle.label));
    }
    binding.account = account;
  } else {
    // An account on a github handle is refused rather than ignored, because it suggests the user
    // meant another kind of binding.
    if (!account.empty()) {
      return fail(userErr("github:{} binds a gh login, not an account. Use --login", handle.label));
    }
    if (options.login.empty()) {
      return fail(
          userErr("github:{} needs a gh login. Use: eqo identity set github:{} --login <gh-login>",
                  handle.label, handle.label));
    }
    binding.login = options.login;
  }
  // The lock must come before the load. Otherwise two runs could read the same config, and the
  // later save would drop the binding the earlier one had written.
  FileLock lock = EQO_TRY(lockBindings(context, path));
  config::Config config = EQO_TRY(loadConfigTolerant(path));
  // Has to be asked before setIdentity, or a new binding would also be reported as "updated".
  bool existed = config.getIdentity(handle.provider, handle.label).has_value();
  config.setIdentity(handle.provider, handle.label, binding);
  EQO_CHECK(saveBindings(config, path));

  Binding result{handle.str(),  handle.provider,
                 handle.label,  binding.account,
                 binding.login, existed ? "updated" : "set",
                 kNext};
  if (options.json) {
    writeJSON(io.out, toJson(result));
    return {};
  }
  if (handle.provider == "whatsapp") {
    io.out << fmt::format("{} {} -> wacli account {}\n", result.action, result.handle,
                          quote(binding.account));
  } else {
    io.out << fmt::format("{} {} -> gh login {}\n", result.action, result.handle,
                          quote(binding.login));
  }
  // Goes to standard error, so standard output carries just the result line.
  io.err << kNext << "\n";
  return {};
}

Result<> runIdentityRemove(const ContextPtr& context, const IdentityDeps& deps,
                           const IdentityOptions& options, const std::vector<std::string>& args) {
  Streams& io = deps.io;
  const std::string& path = deps.configPath;
  Handle handle = EQO_TRY(parseIdentityHandle(args.at(0)));
  FileLock lock = EQO_TRY(lockBindings(context, path));
  config::Config config = EQO_TRY(loadConfigTolerant(path));
  // Looked up before the removal because the result still reports the account or login that was
  // bound.
  auto existing = config.getIdentity(handle.provider, handle.label);
  // A missing binding is an error, so removing the same handle twice fails the second time. The
  // message depends on whether the kind has other labels to suggest. Nothing is saved in either
  // case.
  if (!existing) {
    auto labels = config.identityLabels(handle.provider);
    if (labels.empty()) {
      return fail(userErr("no {} bindings configured, so {}:{} cannot be removed", handle.provider,
                          handle.provider, handle.label));
    }
    return fail(userErr("no binding for {}:{}. Known {} labels: {}", handle.provider, handle.label,
                        handle.provider, fmt::join(labels, ", ")));
  }
  config.removeIdentity(handle.provider, handle.label);
  EQO_CHECK(saveBindings(config, path));
  Binding result{handle.str(),
                 handle.provider,
                 handle.label,
                 existing->account,
                 existing->login,
                 "removed",
                 ""};
  if (options.json) {
    writeJSON(io.out, toJson(result));
  } else {
    io.out << fmt::format("removed {}\n", handle.str());
  }
  return {};
}

Result<> runIdentityList(const ContextPtr&, const IdentityDeps& deps,
                         const IdentityOptions& options, const std::vector<std::string>&) {
  Streams& io = deps.io;
  const std::string& path = deps.configPath;
  config::Config config = EQO_TRY(loadConfigTolerant(path));
  std::vector<Binding> bindings;
  // Groups the listing by kind: the github bindings come first, then the whatsapp ones.
  for (std::string_view kind : kKinds) {
    for (const auto& label : config.identityLabels(kind)) {
      // The entry is used without a test because its label was just read from the same in-memory
      // config.
      auto entry = config.getIdentity(kind, label);
      bindings.push_back(Binding{std::string(kind) + ":" + label, std::string(kind), label,
                                 entry->account, entry->login, "", ""});
    }
  }
  // Handled before the empty case, so with no bindings JSON readers get an empty array instead of
  // the hint.
  if (options.json) {
    Json list = Json::array();
    for (const auto& b : bindings) list.push_back(toJson(b));
    writeJSON(io.out, list);
    return {};
  }
  if (bindings.empty()) {
    io.out << "No identity bindings. Add one: eqo identity set whatsapp:<label> --account <name>\n";
    return {};
  }
  std::vector<std::vector<std::string>> rows{{"HANDLE", "OWNER", "BINDING"}};
  for (const auto& b : bindings) {
    // Picks the field that belongs to the kind; the other one would show as a blank cell.
    rows.push_back({b.handle, ownerOf(b.kind), b.kind == "github" ? b.login : b.account});
  }
  io.out << renderTable(rows);
  io.err << "config only; no state was probed. Run `eqo accounts` for what the owning tool "
            "reports.\n";
  return {};
}

// The callbacks take their own copies of the deps, but options are shared pointers because parsing
// fills them after this function returns. Each subcommand has its own options object, so a flag
// given to one cannot show up in another.
void addIdentityCommand(CommandTree& tree, IdentityDeps deps) {
  CLI::App& group = tree.addGroup(tree.root(), "identity",
                                  "Manage external identity bindings (whatsapp:, github:).");
  tree.setLongHelp(group, kIdentityHelp);

  auto setOptions = std::make_shared<IdentityOptions>();
  CLI::App& set =
      tree.add(group, "set <handle>",
               "Add or update a binding: whatsapp:<label> --account <name>, github:<label> --login "
               "<gh-login>.",
               exactArgs(1), [deps, setOptions](const ContextPtr& context, const Invocation& call) {
                 return runIdentitySet(context, deps, *setOptions, call.args);
               });
  set.add_option("--account", setOptions->account, "wacli account name (whatsapp bindings)")
      ->type_name("NAME");
  set.add_option("--login", setOptions->login, "gh login (github bindings)")->type_name("LOGIN");
  set.add_flag("--json", setOptions->json, "emit JSON to stdout");
  tree.setExamples(set,
                   "  eqo identity set whatsapp:biz --account personal\n"
                   "  eqo identity set github:me --login octocat\n");

  auto removeOptions = std::make_shared<IdentityOptions>();
  CLI::App& remove =
      tree.add(group, "remove <handle>", "Remove a binding.", exactArgs(1),
               [deps, removeOptions](const ContextPtr& context, const Invocation& call) {
                 return runIdentityRemove(context, deps, *removeOptions, call.args);
               });
  // Both aliases lead to the same callback, so rm and unset behave exactly like remove.
  remove.alias("rm");
  remove.alias("unset");
  remove.add_flag("--json", removeOptions->json, "emit JSON to stdout");
  tree.setExamples(remove,
                   "  eqo identity remove github:me\n  eqo identity rm whatsapp:biz --json\n");

  auto listOptions = std::make_shared<IdentityOptions>();
  CLI::App& list = tree.add(
      group, "list", "List configured bindings (config truth only — see `eqo accounts` for state).",
      noArgs(), [deps, listOptions](const ContextPtr& context, const Invocation& call) {
        return runIdentityList(context, deps, *listOptions, call.args);
      });
  list.add_flag("--json", listOptions->json, "emit JSON array to stdout");
  tree.setExamples(list, "  eqo identity list --json\n");
}

}  // namespace eqo::cli
