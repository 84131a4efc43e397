#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace eqo::whatsapp {

// The shared gateway of the deployment this client is set up for, as help
// and messages suggest it.
inline constexpr std::string_view kExampleGateway = "http://10.44.0.1:14321";

// Which handle a command works as, and where: on this machine's wacli store
// (`gateway` empty) or through a shared gateway's group API.
struct Target {
  std::string handle;   // whatsapp:<label>
  std::string gateway;  // base URL without trailing slashes; empty in local mode

  bool viaGateway() const { return !gateway.empty(); }
  // The label as a gateway route names it.
  std::string label() const;
};

struct TargetChoice {
  std::string handleFlag;   // -H as given, with or without "whatsapp:"
  std::string gatewayFlag;  // --gateway as given
  std::string gatewayEnv;   // $EQO_WA_GATEWAY
  // whatsapp:<label> for each label bound on this machine, sorted.
  std::vector<std::string> localHandles;
};

// The gateway flag wins over the environment; without -H a gateway works as
// whatsapp:biz, and this machine needs exactly one bound handle.
Result<Target> chooseTarget(const TargetChoice& choice);

}  // namespace eqo::whatsapp
