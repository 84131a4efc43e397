#include "whatsapp/target.hpp"

#include <fmt/format.h>

#include "base/handle.hpp"

namespace eqo::whatsapp {
namespace {

std::string withoutTrailingSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

std::string Target::label() const {
  return std::string(withoutPrefix(HandleKind::WhatsApp, handle));
}

Result<Target> chooseTarget(const TargetChoice& choice) {
  Target target;
  target.gateway =
      withoutTrailingSlashes(choice.gatewayFlag.empty() ? choice.gatewayEnv : choice.gatewayFlag);
  if (!choice.handleFlag.empty()) {
    target.handle =
        handleOf(HandleKind::WhatsApp, withoutPrefix(HandleKind::WhatsApp, choice.handleFlag));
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
