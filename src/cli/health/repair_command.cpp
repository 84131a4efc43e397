/*
 * Repairs a handle by the route its kind calls for. WhatsApp handles are re-paired from a plan
 * that is printed first, OAuth handles go through a forced login, and anything else is refused
 * because another tool owns its credential. Without --yes, the two repair routes stop after
 * showing what they would do. During a re-pair, a printer object receives progress from the health
 * module and passes it on to the terminal.
 */
#include "cli/health/repair_command.hpp"

#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "cli/core/command_error.hpp"
#include "health/whatsapp_repair.hpp"
#include "identity/github.hpp"
#include "identity/whatsapp.hpp"
#include "util/quote.hpp"

namespace eqo::cli {
namespace {

// Covers user mistakes and refusals; repairWhatsApp builds its own error when the re-pair itself
// fails, since that has another class.
Error repairUserErr(const std::string& text) {
  return suffixedError(FailureClass::User, "eqo repair: " + text);
}

// What the re-pair shows: its results on standard output, the child's
// messages and the warnings on standard error.
class RepairPrinter final : public health::RepairObserver {
 public:
  RepairPrinter(Streams& io, const std::string& via, const std::string& phone)
      : io_(io), via_(via), phone_(phone) {}

  void logoutFailed(const std::string& output) override {
    io_.err << fmt::format("logout: {} (continuing)\n", output);
    io_.err.flush();
  }
  void pairingOutput(std::string_view chunk) override {
    // Chunks are written as they arrive, with no newline added, because a chunk need not end at a
    // line break.
    io_.out << chunk;
    io_.out.flush();
  }
  void pairingMessage(const std::string& line) override {
    io_.err << line << "\n";
    io_.err.flush();
  }
  void pairingCode(const std::string& code) override {
    io_.out << "pairing code: " << code << "\n";
    // The user must act on the code while pairing is still running, so it cannot be left waiting
    // in a buffer. The other callbacks flush for the same reason of showing progress in time.
    io_.out.flush();
  }
  void codeDelivered() override {
    io_.out << fmt::format("code delivered to +{} via {}\n", phone_, via_);
    io_.out.flush();
  }
  void deliveryFailed(const std::string& problem) override {
    io_.err << fmt::format(
        "could not deliver the code via {}: {} \xE2\x80\x94 type it from this terminal instead\n",
        via_, problem);
    io_.err.flush();
  }

 private:
  Streams& io_;
  // Both strings are borrowed, so they must outlive the printer. In repairWhatsApp they belong to
  // the options and the plan, which last through perform().
  const std::string& via_;
  const std::string& phone_;
};

// The numbered commands are text for the reader; the work itself is done by
// WhatsAppRepair::perform from the same plan.
void printRepairPlan(std::ostream& out, const health::WhatsAppRepairPlan& plan,
                     const RepairOptions& options) {
  const identity::RepairPlan& pairing = plan.pairing;
  out << fmt::format("repair whatsapp:{} (wacli account {}, +{}):\n", plan.label,
                     quote(pairing.account), pairing.phone);
  out << fmt::format("  1. {} --account {} auth logout\n", pairing.tool.path, pairing.account);
  out << fmt::format("  2. {} --events --account {} auth --phone {}   (prints a pairing code)\n",
                     pairing.tool.path, pairing.account, pairing.phone);
  out << fmt::format("  3. {}   (code delivered via {})\n", plan.delivery.str(), options.via);
  out << "  then: on the phone, WhatsApp > Linked Devices > Link a Device > Link with phone "
         "number, type the code\n";
}

Result<> repairWhatsApp(const ContextPtr& context, const RepairDeps& deps, const std::string& label,
                        const RepairOptions& options) {
  auto* whatsapp = deps.identities.whatsapp();
  if (whatsapp == nullptr) return fail(repairUserErr("whatsapp adapter cannot repair"));
  // Step 1 logs this account out, so it could not deliver its own code. The default for --via is
  // whatsapp:biz, so repairing whatsapp:biz without naming another handle is refused here.
  if (options.via == "whatsapp:" + label) {
    return fail(
        repairUserErr("--via must be a different, working handle than the one being repaired"));
  }
  health::WhatsAppRepair repair(*whatsapp, deps.runner);
  // Planning happens even without --yes, so a preview can fail with the same planning errors as a
  // real run.
  auto plan = repair.plan(context, {label, options.phone, options.via});
  if (!plan) return fail(repairUserErr(plan.error().message()));

  std::ostream& out = deps.login.io.out;
  printRepairPlan(out, *plan, options);
  if (!options.yes) {
    out << "Nothing done. Re-run with --yes\n";
    return {};
  }
  // Gets the plan onto the terminal before messages from the child start to appear on standard
  // error.
  out.flush();
  RepairPrinter printer(deps.login.io, options.via, plan->pairing.phone);
  if (auto done = repair.perform(context, *plan, printer); !done) {
    // A pairing that did not start counts as a network failure; any other failure of the re-pair
    // counts as an authentication failure.
    const FailureClass failure =
        done.error().is(health::kErrPairingNotStarted) ? FailureClass::Network : FailureClass::Auth;
    return fail(suffixedError(failure, "eqo repair: " + done.error().message()));
  }
  out << fmt::format("whatsapp:{} re-paired. Verify: eqo accounts --check\n", label);
  return {};
}

// " --no-browser --port N" as given, for the command shown.
std::string signInFlagWords(const LoginOptions& signIn) {
  // Port 0 stands for "not given". With noBrowser set and port 8080 the result is " --no-browser
  // --port 8080"; the leading space lets it be placed straight after --force.
  std::string words;
  if (signIn.noBrowser) words += " --no-browser";
  if (signIn.port != 0) words += fmt::format(" --port {}", signIn.port);
  return words;
}

}  // namespace

Result<> runRepair(const ContextPtr& context, const RepairDeps& deps, const RepairOptions& options,
                   const std::vector<std::string>& args) {
  const std::string& handleText = args.at(0);
  // The first colon splits the handle, so "whatsapp:a:b" has the label "a:b". For "google:" the
  // colon is at 6 and the size is 7, so the empty label is refused.
  auto colon = handleText.find(':');
  if (colon == std::string::npos || colon + 1 == handleText.size()) {
    return fail(
        repairUserErr(fmt::format("handle must be <provider>:<label>, got {}", quote(handleText))));
  }
  const std::string kind = handleText.substr(0, colon);
  const std::string label = handleText.substr(colon + 1);
  const bool signInFlags = options.signIn.noBrowser || options.signIn.port != 0;
  if (kind == "whatsapp") {
    // Refused rather than ignored, so the user learns that these flags have no part in a WhatsApp
    // repair.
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
    // The options are const, so the force flag is set on a copy that keeps the sign-in flags as
    // given.
    LoginOptions force = options.signIn;
    force.force = true;
    // Login takes the whole handle, not just the label, and its result is returned unchanged.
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
  // Binds the sign-in flags to the nested options that runRepair reads from the same shared
  // object.
  addSignInFlags(command, options->signIn);
  tree.setExamples(command,
                   "  eqo repair google:work --yes\n"
                   "  # re-pair WhatsApp with a code delivered through another handle\n"
                   "  eqo repair whatsapp:biz --via whatsapp:home --yes\n");
}

}  // namespace eqo::cli
