#include "cli/identity/with_command.hpp"

#include <fmt/format.h>

#include "base/handle.hpp"
#include "cli/core/command_error.hpp"
#include "identity/errors.hpp"
#include "identity/prepare_plan.hpp"
#include "util/json_output.hpp"

namespace eqo::cli {
namespace {

constexpr const char* kWithHelp =
    "Run a command as a stored identity.\n\neqo prepares the child process the target tool "
    "already understands — selecting\nthe right account or profile — then execs it. It does not "
    "reimplement the\ntool's authentication and never copies a credential into the command "
    "line.\n\n  eqo with whatsapp:biz     -- wacli send --to +15550100 \"hi\"\n  eqo with "
    "github:me "
    "       -- gh pr list\n\nUse --dry-run to see exactly what would run.";

// Builds text for an error message only: words are separated by one space and not quoted. With
// {"github:me", "gh", "pr", "list"} and from = 1 it gives "gh pr list".
std::string joined(const std::vector<std::string>& words, std::size_t from) {
  std::string text;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (i > from) text += " ";
    text += words[i];
  }
  return text;
}

// The JSON form has the same keys each time, even for empty values; the text form leaves out what
// adds nothing.
void writePreview(std::ostream& out, const std::string& handle, const identity::Adapter& adapter,
                  const identity::Plan& plan, bool json) {
  if (json) {
    Json j = Json::object();
    j["handle"] = handle;
    j["shape"] = std::string(identity::toString(adapter.shape()));
    j["owner"] = adapter.owner();
    j["command"] = plan.args;
    j["env"] = plan.printableEnv();
    j["note"] = plan.note;
    j["tool"] = plan.tool.path;
    j["tool_from"] = std::string(identity::toString(plan.tool.source));
    writeJSON(out, j);
    return;
  }
  out << plan.str() << "\n";
  // Shown only if the resolved path differs from the first word, as when "gh" resolves to
  // "/usr/bin/gh". The leading # keeps the line a comment if the output is pasted into a shell.
  if (!plan.tool.path.empty() && (plan.args.empty() || plan.tool.path != plan.args[0])) {
    out << fmt::format("# exec: {} ({})\n", plan.tool.path, identity::toString(plan.tool.source));
  }
  if (!plan.note.empty()) out << "# " << plan.note << "\n";
}

}  // namespace

Result<> runWith(const ContextPtr& context, const WithDeps& deps, const WithOptions& options,
                 const Invocation& invocation) {
  const auto& args = invocation.args;
  if (args.size() > 1 && invocation.argsLenAtDash != 1) {
    return fail(userErr(
        "eqo with: put `--` before the command, so its flags reach it instead of eqo.\n  eqo with "
        "{} -- {}",
        args[0], joined(args, 1)));
  }
  auto handle = parseHandle(args[0]);
  if (!handle) return fail(userErr("eqo with: {}", handle.error().message()));
  auto adapter = deps.identities.get(handle->provider);
  if (!adapter) {
    return fail(userErr(
        "eqo with: {}. `eqo with` covers identities another tool owns; for OAuth handles use "
        "`eqo call`",
        adapter.error().message()));
  }
  if (args.size() == 1) {
    return fail(userErr("eqo with: no command given. Usage: eqo with {} -- <command…>", args[0]));
  }
  std::vector<std::string> words(args.begin() + 1, args.end());
  identity::Adapter& chosen = **adapter;

  auto plan = identity::preparePlan(context, chosen, handle->label, words,
                                    {options.dryRun || options.json, options.readOnly});
  if (!plan) {
    if (plan.error().is(identity::kErrUnknownLabel)) {
      return fail(userErr(
          "eqo with: {}\nConfigure it under `{}:` in the eqo config, binding it to a {} identity",
          plan.error().message(), chosen.name(), chosen.owner()));
    }
    return fail(userErr("eqo with {}: {}", args[0], plan.error().message()));
  }

  if (options.dryRun || options.json) {
    writePreview(deps.io.out, args[0], chosen, *plan, options.json);
    return {};
  }

  if (auto* whatsapp = deps.identities.whatsapp();
      whatsapp == &chosen && identity::isWacliRead(words)) {
    identity::catchUp(context, *whatsapp, handle->label, deps.io.err, deps.catchUp);
  }

  Error failure = deps.replacer.exec(plan->path, plan->args, plan->environ(deps.environ()));
  if (failure.is(proc::kErrNotFound)) {
    return fail(userErr("eqo with: {} is not on PATH. {} owns this identity and must be installed",
                        plan->path, chosen.owner()));
  }
  return fail(userErr("eqo with: exec {}: {}", plan->path, failure.message()));
}

void addWithCommand(CommandTree& tree, WithDeps deps) {
  auto options = std::make_shared<WithOptions>();
  auto shared = std::make_shared<WithDeps>(std::move(deps));
  CLI::App& app =
      tree.add(tree.root(), "with <handle> -- <command…>", "Run a command as a stored identity.",
               minArgs(1), [options, shared](const ContextPtr& context, const Invocation& call) {
                 return runWith(context, *shared, *options, call);
               });
  tree.setLongHelp(app, kWithHelp);
  app.add_flag("--dry-run", options->dryRun, "print the prepared command instead of running it");
  app.add_flag("--json", options->json, "emit the prepared command as JSON (implies --dry-run)");
  app.add_flag("--read-only", options->readOnly,
               "ask the owning tool to refuse writes, where it supports that");
  tree.setExamples(app,
                   "  eqo with github:me -- gh repo list\n"
                   "  eqo with whatsapp:biz --read-only -- wacli messages list\n"
                   "  # show what would run, with secrets redacted\n"
                   "  eqo with github:me --dry-run -- gh api user\n");
}

}  // namespace eqo::cli
