#include "cli/health/repair_command.hpp"

#include <chrono>
#include <memory>

#include <fmt/format.h>

#include "base/handle.hpp"
#include "cli/shell/command_error.hpp"
#include "identity/github.hpp"
#include "identity/wacli_events.hpp"
#include "identity/whatsapp.hpp"
#include "util/line_splitter.hpp"
#include "util/quote.hpp"
#include "util/trim.hpp"

namespace eqo::cli {
namespace {

constexpr auto kPairingLimit = std::chrono::minutes(10);
constexpr std::size_t kMaxLine = 64 * 1024;

Error repairUserErr(const std::string& text) {
  return suffixedError(FailureClass::User, "eqo repair: " + text);
}

std::vector<std::string> deliveryWords(const std::string& phone, const std::string& message) {
  return {"wacli", "send", "text", "--to", phone, "--message", message};
}

std::string combinedOutput(const proc::Completed& run) {
  return std::string(trimSpace(run.out + run.err));
}

struct WhatsAppRepair {
  const ContextPtr& context;
  const RepairDeps& deps;
  identity::WhatsApp& adapter;
  const std::string& label;
  const RepairOptions& options;
  identity::RepairPlan plan;
  std::string deliveryLabel;

  Streams& io() const { return deps.login.io; }

  void deliver(const std::string& code) {
    const std::string message = fmt::format(
        "eqo repair whatsapp:{} \xE2\x80\x94 pairing code {}. On this phone: WhatsApp > Linked "
        "Devices > Link a Device > Link with phone number, then type the code.",
        label, code);
    auto prepared = adapter.prepare(context, deliveryLabel, deliveryWords(plan.phone, message));
    std::string problem;
    if (!prepared) {
      problem = prepared.error().message();
    } else {
      proc::Command command;
      command.program = prepared->path;
      if (!prepared->args.empty()) {
        command.argv0 = prepared->args[0];
        command.args.assign(prepared->args.begin() + 1, prepared->args.end());
      }
      command.extraEnv = prepared->env;
      command.unsetEnv = prepared->unset;
      auto sent = deps.runner.run(context, command);
      if (sent.ok()) {
        io().out << fmt::format("code delivered to +{} via {}\n", plan.phone, options.via);
        io().out.flush();
        return;
      }
      problem = combinedOutput(sent);
      if (problem.empty()) problem = sent.error->message();
    }
    io().err << fmt::format(
        "could not deliver the code via {}: {} \xE2\x80\x94 type it from this terminal instead\n",
        options.via, problem);
    io().err.flush();
  }

  void onPairingLine(const std::string& line) {
    auto event = identity::parseWacliEvent(line);
    if (!event.isJson) {
      io().err << line << "\n";
      io().err.flush();
      return;
    }
    if (event.kind != "pair_code") return;
    io().out << "pairing code: " << event.pairCode << "\n";
    io().out.flush();
    deliver(event.pairCode);
  }

  void logout() {
    auto done =
        deps.runner.run(context, plan.tool.path, {"--account", plan.account, "auth", "logout"});
    if (done.ok()) return;
    std::string output = combinedOutput(done);
    if (output.empty()) output = done.error->message();
    io().err << fmt::format("logout: {} (continuing)\n", output);
    io().err.flush();
  }

  Result<> pair() {
    auto bounded = Context::withTimeout(context, kPairingLimit);
    LineSplitter lines(kMaxLine, [this](const std::string& line) { onPairingLine(line); });
    bool started = false;
    proc::Command command;
    command.program = plan.tool.path;
    command.args = {"--events", "--account", plan.account,  "auth",
                    "--phone",  plan.phone,  "--idle-exit", "30s"};
    command.onStart = [&started](pid_t) { started = true; };
    command.outSink = [this](std::string_view chunk) {
      io().out << chunk;
      io().out.flush();
    };
    command.errSink = [&lines](std::string_view chunk) { lines.feed(chunk); };
    auto done = deps.runner.run(bounded, command);
    lines.finish();
    if (!started) {
      return fail(suffixedError(
          FailureClass::Network,
          "eqo repair: start pairing: " + (done.error ? done.error->message() : "not started")));
    }
    if (!done.ok()) {
      return fail(suffixedError(FailureClass::Auth,
                                "eqo repair: pairing did not complete: " + done.error->message()));
    }
    return {};
  }

  Result<> run() {
    const std::string handle = "whatsapp:" + label;
    if (options.via == handle) {
      return fail(
          repairUserErr("--via must be a different, working handle than the one being repaired"));
    }
    auto prepared = adapter.prepareRepair(context, label, options.phone);
    if (!prepared) return fail(repairUserErr(prepared.error().message()));
    plan = std::move(*prepared);
    deliveryLabel = withoutPrefix(HandleKind::WhatsApp, options.via);
    auto shown = adapter.prepare(context, deliveryLabel, deliveryWords(plan.phone, "<code>"));
    if (!shown) {
      return fail(repairUserErr(
          fmt::format("delivery handle {}: {}", options.via, shown.error().message())));
    }

    std::ostream& out = io().out;
    out << fmt::format("repair whatsapp:{} (wacli account {}, +{}):\n", label, quote(plan.account),
                       plan.phone);
    out << fmt::format("  1. {} --account {} auth logout\n", plan.tool.path, plan.account);
    out << fmt::format("  2. {} --events --account {} auth --phone {}   (prints a pairing code)\n",
                       plan.tool.path, plan.account, plan.phone);
    out << fmt::format("  3. {}   (code delivered via {})\n", shown->str(), options.via);
    out << "  then: on the phone, WhatsApp > Linked Devices > Link a Device > Link with phone "
           "number, type the code\n";
    if (!options.yes) {
      out << "Nothing done. Re-run with --yes\n";
      return {};
    }
    out.flush();

    logout();
    EQO_CHECK(pair());
    out << fmt::format("whatsapp:{} re-paired. Verify: eqo accounts --check\n", label);
    return {};
  }
};

Result<> repairWhatsApp(const ContextPtr& context, const RepairDeps& deps, const std::string& label,
                        const RepairOptions& options) {
  auto* whatsapp = deps.identities.whatsapp();
  if (whatsapp == nullptr) return fail(repairUserErr("whatsapp adapter cannot repair"));
  WhatsAppRepair repair{context, deps, *whatsapp, label, options, {}, {}};
  return repair.run();
}

// " --no-browser --port N" as given, for the command shown.
std::string signInFlagWords(const LoginOptions& signIn) {
  std::string words;
  if (signIn.noBrowser) words += " --no-browser";
  if (signIn.port != 0) words += fmt::format(" --port {}", signIn.port);
  return words;
}

}  // namespace

Result<> runRepair(const ContextPtr& context, const RepairDeps& deps, const RepairOptions& options,
                   const std::vector<std::string>& args) {
  const std::string& handleText = args.at(0);
  auto colon = handleText.find(':');
  if (colon == std::string::npos || colon + 1 == handleText.size()) {
    return fail(
        repairUserErr(fmt::format("handle must be <provider>:<label>, got {}", quote(handleText))));
  }
  const std::string kind = handleText.substr(0, colon);
  const std::string label = handleText.substr(colon + 1);
  const bool signInFlags = options.signIn.noBrowser || options.signIn.port != 0;
  if (kind == "whatsapp") {
    if (signInFlags) return fail(repairUserErr("--no-browser and --port apply to OAuth handles"));
    return repairWhatsApp(context, deps, label, options);
  }
  if (deps.login.providers.get(kind)) {
    if (!options.yes) {
      deps.login.io.out << fmt::format(
          "would run: eqo login {} --force{} (re-consent in the browser). Re-run with --yes\n",
          handleText, signInFlagWords(options.signIn));
      return {};
    }
    LoginOptions force = options.signIn;
    force.force = true;
    return runLogin(context, deps.login, force, {handleText});
  }
  std::string owned = fmt::format(
      "{} cannot be repaired by eqo; its credential is owned by another tool", handleText);
  // What is broken may be gh itself rather than its login.
  if (auto* github = deps.identities.github(); github && github->name() == kind) {
    if (auto old = github->tooOld(context)) owned += "; " + old->message();
  }
  return fail(repairUserErr(owned));
}

void addRepairCommand(CommandTree& tree, RepairDeps deps) {
  auto options = std::make_shared<RepairOptions>();
  auto shared = std::make_shared<RepairDeps>(std::move(deps));
  CLI::App& command =
      tree.add(tree.root(), "repair <handle>",
               "Re-establish a broken handle: re-consent OAuth, or re-pair WhatsApp by phone code.",
               exactArgs(1), [shared, options](const ContextPtr& context, const Invocation& call) {
                 return runRepair(context, *shared, *options, call.args);
               });
  command.add_flag("--yes", options->yes, "actually do it (ends the current session)");
  command.add_option("--via", options->via, "WhatsApp handle that delivers the pairing code")
      ->type_name("HANDLE");
  command
      .add_option("--phone", options->phone,
                  "number to pair, digits only (default: the number currently linked)")
      ->type_name("NUMBER");
  addSignInFlags(command, options->signIn);
  tree.setExamples(command,
                   "  eqo repair google:work --yes\n"
                   "  # re-pair WhatsApp with a code delivered through another handle\n"
                   "  eqo repair whatsapp:biz --via whatsapp:home --yes\n");
}

}  // namespace eqo::cli
