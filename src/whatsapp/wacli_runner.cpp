#include "whatsapp/wacli_runner.hpp"

#include <ostream>

#include <fmt/format.h>

#include "config/handle.hpp"
#include "identity/bindings.hpp"
#include "identity/whatsapp.hpp"
#include "util/quote.hpp"
#include "util/trim.hpp"

namespace eqo::whatsapp {

ToolRun WacliRunner::operator()(const ContextPtr& context, const std::string& handle,
                                const std::vector<std::string>& args, bool readOnly) {
  if (!readOnly) return write(context, handle, args);
  catchUpOnce(context, handle);
  auto run = identity::runAs(context, identities_, runner_, baseEnv_, handle, args);
  return ToolRun{std::move(run.out), std::move(run.error)};
}

void WacliRunner::catchUpOnce(const ContextPtr& context, const std::string& handle) {
  auto parsed = parseHandle(handle);
  if (!parsed || caughtUp_.contains(parsed->label)) return;
  auto adapter = identities_.get(parsed->provider);
  if (!adapter) return;
  auto* whatsapp = dynamic_cast<identity::WhatsApp*>(adapter->get());
  if (whatsapp == nullptr) return;
  caughtUp_.insert(parsed->label);
  std::ostream discarded(nullptr);
  identity::catchUp(context, *whatsapp, parsed->label, discarded, catchUp_);
}

ToolRun WacliRunner::write(const ContextPtr& context, const std::string& handle,
                           const std::vector<std::string>& args) {
  auto parsed = parseHandle(handle);
  if (!parsed) return ToolRun{"", parsed.error()};
  auto adapter = identities_.get(parsed->provider);
  if (!adapter) return ToolRun{"", adapter.error()};
  auto plan = (*adapter)->prepare(context, parsed->label, args);
  if (!plan) return ToolRun{"", plan.error()};

  proc::Command command;
  command.program = plan->path;
  if (!plan->args.empty()) command.args.assign(plan->args.begin() + 1, plan->args.end());
  command.env = plan->environ(baseEnv_);
  auto run = runner_.run(context, command);
  ToolRun result{std::move(run.out), std::nullopt};
  if (!run.ok()) {
    result.error = Error::withCause(
        fmt::format("{} {}", run.error->message(), singleLine(trimSpace(run.err))), *run.error);
  }
  return result;
}

}  // namespace eqo::whatsapp
