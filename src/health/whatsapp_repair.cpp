#include "health/whatsapp_repair.hpp"

#include <chrono>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/handle.hpp"
#include "identity/wacli_events.hpp"
#include "util/line_splitter.hpp"
#include "util/trim.hpp"

namespace eqo::health {
namespace {

constexpr auto kPairingLimit = std::chrono::minutes(10);
constexpr std::size_t kMaxPairingLine = 64 * 1024;

std::vector<std::string> deliveryWords(const std::string& phone, const std::string& message) {
  return {"wacli", "send", "text", "--to", phone, "--message", message};
}

// What a failed run said, else why it failed.
std::string failureText(const proc::Completed& run) {
  std::string output(trimSpace(run.out + run.err));
  if (output.empty() && run.error) output = run.error->message();
  return output;
}

proc::Command commandOf(const identity::Plan& plan) {
  proc::Command command;
  command.program = plan.path;
  if (!plan.args.empty()) {
    command.argv0 = plan.args[0];
    command.args.assign(plan.args.begin() + 1, plan.args.end());
  }
  command.extraEnv = plan.env;
  command.unsetEnv = plan.unset;
  return command;
}

// One performance of a re-pair plan.
struct RepairRun {
  identity::WhatsApp& adapter;
  proc::Runner& runner;
  const ContextPtr& context;
  const WhatsAppRepairPlan& plan;
  RepairObserver& observer;

  void logout() {
    auto done = runner.run(context, plan.pairing.tool.path,
                           {"--account", plan.pairing.account, "auth", "logout"});
    if (!done.ok()) observer.logoutFailed(failureText(done));
  }

  Result<> pair() {
    auto bounded = Context::withTimeout(context, kPairingLimit);
    LineSplitter lines(kMaxPairingLine, [this](const std::string& line) { onPairingLine(line); });
    bool started = false;
    proc::Command command;
    command.program = plan.pairing.tool.path;
    command.args = {"--events", "--account",        plan.pairing.account, "auth",
                    "--phone",  plan.pairing.phone, "--idle-exit",        "30s"};
    command.onStart = [&started](pid_t) { started = true; };
    command.outSink = [this](std::string_view chunk) { observer.pairingOutput(chunk); };
    command.errSink = [&lines](std::string_view chunk) { lines.feed(chunk); };
    auto done = runner.run(bounded, command);
    lines.finish();
    if (!started) {
      return fail(Error(fmt::format("start pairing: {}",
                                    done.error ? done.error->message() : "not started"))
                      .mark(kErrPairingNotStarted));
    }
    if (!done.ok()) return fail(wrapf(*done.error, "pairing did not complete"));
    return {};
  }

  void onPairingLine(const std::string& line) {
    auto event = identity::parseWacliEvent(line);
    if (!event.isJson) {
      observer.pairingMessage(line);
      return;
    }
    if (event.kind != "pair_code") return;
    observer.pairingCode(event.pairCode);
    deliver(event.pairCode);
  }

  void deliver(const std::string& code) {
    const std::string message = fmt::format(
        "eqo repair whatsapp:{} \xE2\x80\x94 pairing code {}. On this phone: WhatsApp > Linked "
        "Devices > Link a Device > Link with phone number, then type the code.",
        plan.label, code);
    if (auto problem = send(message)) {
      observer.deliveryFailed(*problem);
    } else {
      observer.codeDelivered();
    }
  }

  // Why the message could not be sent; nothing when it was.
  std::optional<std::string> send(const std::string& message) {
    auto prepared =
        adapter.prepare(context, plan.deliveryLabel, deliveryWords(plan.pairing.phone, message));
    if (!prepared) return prepared.error().message();
    auto sent = runner.run(context, commandOf(*prepared));
    if (sent.ok()) return std::nullopt;
    return failureText(sent);
  }
};

}  // namespace

Result<WhatsAppRepairPlan> WhatsAppRepair::plan(const ContextPtr& context,
                                                const WhatsAppRepairRequest& request) {
  WhatsAppRepairPlan plan;
  plan.label = request.label;
  plan.pairing = EQO_TRY(adapter_.prepareRepair(context, request.label, request.phone));
  plan.deliveryLabel = withoutPrefix(HandleKind::WhatsApp, request.via);
  auto shown =
      adapter_.prepare(context, plan.deliveryLabel, deliveryWords(plan.pairing.phone, "<code>"));
  if (!shown) return fail(wrapf(std::move(shown).error(), "delivery handle {}", request.via));
  plan.delivery = std::move(*shown);
  return plan;
}

Result<> WhatsAppRepair::perform(const ContextPtr& context, const WhatsAppRepairPlan& plan,
                                 RepairObserver& observer) {
  RepairRun run{adapter_, runner_, context, plan, observer};
  run.logout();
  return run.pair();
}

}  // namespace eqo::health
