/*
 * Runs a command under an identity handle and collects its output, and refreshes a WhatsApp store
 * ahead of a read. runAs goes from handle to adapter to plan to child process, and a failure at
 * any step comes back in the error of the returned Completed. catchUp goes through its reasons to
 * do nothing before it starts a single time-limited sync.
 */
#include "identity/run_as.hpp"

#include <array>
#include <chrono>

#include <fmt/format.h>

#include "base/handle.hpp"
#include "util/quote.hpp"
#include "util/trim.hpp"

namespace eqo::identity {
namespace {

constexpr auto kCatchUpLimit = std::chrono::seconds(90);

}  // namespace

proc::Completed runAs(const ContextPtr& context, const identity::Registry& registry,
                      proc::Runner& runner, const std::vector<std::string>& baseEnv,
                      const std::string& handle, const std::vector<std::string>& words) {
  proc::Completed result;
  auto parsed = parseHandle(handle);
  if (!parsed) {
    result.error = parsed.error();
    return result;
  }
  auto adapter = registry.get(parsed->provider);
  if (!adapter) {
    result.error = adapter.error();
    return result;
  }
  Result<identity::Plan> plan = [&]() -> Result<identity::Plan> {
    // An adapter that offers a read-only plan gets it without being asked; one that does not, such
    // as GitHub, runs its plain plan and can still write.
    if (auto* readOnly = dynamic_cast<identity::ReadOnlyPreparer*>(adapter->get())) {
      return readOnly->prepareReadOnly(context, parsed->label, words);
    }
    return (*adapter)->prepare(context, parsed->label, words);
  }();
  if (!plan) {
    result.error = plan.error();
    return result;
  }

  proc::Command command;
  command.program = plan->path;
  // The program is given separately, so word 0 is dropped: {wacli, --account, work, chats} passes
  // on {--account, work, chats}. The empty test keeps the start from stepping past the end.
  command.args.assign(plan->args.begin() + (plan->args.empty() ? 0 : 1), plan->args.end());
  command.env = plan->environ(baseEnv);
  proc::Completed run = runner.run(context, command);
  // Only the error is rewritten, to name the command and carry its standard error on one line; the
  // collected output stays in run.
  if (!run.ok()) {
    run.error = Error::withCause(fmt::format("{}: {} {}", words.empty() ? "" : words[0],
                                             run.error->message(), singleLine(trimSpace(run.err))),
                                 *run.error);
  }
  return run;
}

bool isWacliRead(const std::vector<std::string>& words) {
  static constexpr std::array<std::string_view, 8> kReads{
      "messages", "chats", "contacts", "groups", "history", "calls", "polls", "channels"};
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word.empty()) return false;
    if (word.starts_with("-")) continue;
    // The first non-flag word alone decides: "wacli --json chats list" is a read, "wacli send
    // messages" is not.
    return std::find(kReads.begin(), kReads.end(), word) != kReads.end();
  }
  return false;
}

void catchUp(const ContextPtr& context, identity::WhatsApp& adapter, const std::string& label,
             std::ostream& notices, const CatchUpDeps& deps) {
  if (!deps.env.value("EQO_NO_CATCHUP").empty() || !adapter.live()) return;
  const std::string handle = "whatsapp:" + label;

  // Asked before storeHeld, which starts wacli itself and would lead to the notice about a process
  // other than eqo serve.
  if (deps.gatewaySyncing && deps.gatewaySyncing(context, handle)) return;
  if (adapter.storeHeld(context, label)) {
    notices << fmt::format(
        "eqo: {} is being synced by a process other than eqo serve; reading as-is\n", handle);
    return;
  }
  auto account = adapter.account(label);
  if (!account) return;
  auto tool = adapter.toolPath();
  if (!tool) return;

  notices << fmt::format(
      "eqo: nothing is syncing {}; catching up before the read (eqo serve install keeps it "
      "live)\n",
      handle);
  auto limited = Context::withTimeout(context, kCatchUpLimit);
  auto run = adapter.runner()->run(limited, *tool,
                                   {"--account", *account, "sync", "--once", "--idle-exit", "5s"});
  // A sync that ran into the time limit is not reported as failed.
  if (!run.ok() && !limited->done()) {
    notices << fmt::format("eqo: catch-up sync failed ({}); reading the last synced data\n",
                           run.error->message());
  }
  notices.flush();
}

}  // namespace eqo::identity
