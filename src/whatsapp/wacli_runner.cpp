#include "whatsapp/wacli_runner.hpp"

#include <ostream>

#include <fmt/format.h>

#include "base/handle.hpp"
#include "identity/bindings.hpp"
#include "identity/whatsapp.hpp"
#include "util/quote.hpp"
#include "util/trim.hpp"

namespace eqo::whatsapp {

proc::Completed WacliRunner::operator()(const ContextPtr& context, const std::string& handle,
                                        const std::vector<std::string>& args, bool readOnly) {
  if (!readOnly) return write(context, handle, args);
  catchUpOnce(context, handle);
  return identity::runAs(context, identities_, runner_, baseEnv_, handle, args);
}

void WacliRunner::catchUpOnce(const ContextPtr& context, const std::string& handle) {
  auto parsed = parseHandle(handle);
  if (!parsed || caughtUp_.contains(parsed->label)) return;
  auto* whatsapp = identities_.whatsapp();
  if (whatsapp == nullptr || whatsapp->name() != parsed->provider) return;
  caughtUp_.insert(parsed->label);
  std::ostream discarded(nullptr);
  identity::catchUp(context, *whatsapp, parsed->label, discarded, catchUp_);
}

proc::Completed WacliRunner::write(const ContextPtr& context, const std::string& handle,
                                   const std::vector<std::string>& args) {
  auto parsed = parseHandle(handle);
  if (!parsed) return {.error = parsed.error()};
  auto adapter = identities_.get(parsed->provider);
  if (!adapter) return {.error = adapter.error()};
  auto plan = (*adapter)->prepare(context, parsed->label, args);
  if (!plan) return {.error = plan.error()};

  proc::Command command;
  command.program = plan->path;
  if (!plan->args.empty()) command.args.assign(plan->args.begin() + 1, plan->args.end());
  command.env = plan->environ(baseEnv_);
  proc::Completed run = runner_.run(context, command);
  if (!run.ok()) {
    run.error = Error::withCause(
        fmt::format("{} {}", run.error->message(), singleLine(trimSpace(run.err))), *run.error);
  }
  return run;
}

}  // namespace eqo::whatsapp
