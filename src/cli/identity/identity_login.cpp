#include "cli/identity/identity_login.hpp"

#include <fmt/format.h>

#include "cli/core/command_error.hpp"
#include "identity/errors.hpp"

namespace eqo::cli {

Result<> runIdentityLogin(const ContextPtr& context, const IdentityLoginDeps& deps,
                          identity::Adapter& adapter, const Handle& handle, bool dryRun) {
  const std::string text = handle.str();
  // Login support is optional for an adapter, so it is discovered by a cast.
  auto* preparer = dynamic_cast<identity::LoginPreparer*>(&adapter);
  if (preparer == nullptr) {
    return fail(userErr(
        "{}: {} has no login command eqo can run. eqo stores no credential for this identity — "
        "sign in with {} directly, then `eqo accounts --check` to confirm the binding resolves",
        text, adapter.owner(), adapter.owner()));
  }
  auto plan = preparer->prepareLogin(context, handle.label);
  if (!plan) {
    // This message goes out without the "eqo login" prefix that other failures get.
    if (plan.error().is(identity::kErrUnknownLabel)) {
      return fail(userErr("{}", plan.error().message()));
    }
    return fail(userErr("eqo login {}: {}", text, plan.error().message()));
  }
  if (dryRun) {
    deps.io.out << plan->str() << "\n";
    if (!plan->note.empty()) deps.io.err << plan->note << "\n";
    return {};
  }
  // Written before exec because nothing in this process runs after a successful one.
  deps.io.err << fmt::format("→ {}\n", plan->note);
  Error failure = deps.replacer.exec(plan->path, plan->args, plan->environ(deps.environ()));
  return fail(userErr("eqo login {}: exec {}: {}. {} owns this identity and must be installed",
                      text, plan->path, failure.message(), adapter.owner()));
}

}  // namespace eqo::cli
