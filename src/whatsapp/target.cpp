/*
 * Settles the handle and the gateway a command works with from its flags, the environment and the
 * handles bound on this machine. The gateway is fixed first, because the default handle depends on
 * it and each successful return carries it.
 */
#include "whatsapp/target.hpp"

#include <fmt/format.h>

namespace eqo::whatsapp {
namespace {

constexpr std::string_view kPrefix = "whatsapp:";

std::string withoutTrailingSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

std::string Target::label() const {
  std::string_view text = handle;
  // "whatsapp:biz" gives "biz"; a handle without the prefix is returned whole.
  if (text.starts_with(kPrefix)) text.remove_prefix(kPrefix.size());
  return std::string(text);
}

Result<Target> chooseTarget(const TargetChoice& choice) {
  Target target;
  target.gateway =
      withoutTrailingSlashes(choice.gatewayFlag.empty() ? choice.gatewayEnv : choice.gatewayFlag);
  if (!choice.handleFlag.empty()) {
    // "biz" and "whatsapp:biz" given with -H both end as "whatsapp:biz".
    target.handle = choice.handleFlag.starts_with(kPrefix)
                        ? choice.handleFlag
                        : std::string(kPrefix) + choice.handleFlag;
    return target;
  }
  if (target.viaGateway()) {
    target.handle = "whatsapp:biz";
    return target;
  }
  if (choice.localHandles.size() == 1) {
    target.handle = choice.localHandles.front();
    return target;
  }
  if (choice.localHandles.empty()) {
    return failf(
        "eqo whatsapp: no whatsapp handle on this machine. Pair one (eqo login whatsapp:<label>) "
        "or use the shared gateway: --gateway {}",
        kExampleGateway);
  }
  return failf("eqo whatsapp: several handles ({}); pick one with -H",
               fmt::join(choice.localHandles, ", "));
}

}  // namespace eqo::whatsapp
