#pragma once

#include <string>

#include "support/fake_tools.hpp"
#include "support/oauth_home.hpp"

namespace eqo::testing {

// The OAuth clients google:work and ms:corp, plus WhatsApp and GitHub
// bindings served by the fake wacli and gh.
inline constexpr const char* kHealthConfig = R"(google:
    work:
        client_id: gid
        client_secret: gsecret
microsoft:
    corp:
        client_id: mid
        tenant: contoso.example
whatsapp:
    biz:
        account: biz
    ops:
        account: ops
github:
    me:
        login: octocat
)";

// A home with the fake provider and the fake tools on PATH.
class HealthHome {
 public:
  HealthHome() {
    for (const char* key : {"PATH", "FAKE_TOOL_LOG", "FAKE_WACLI_FIXTURE", "FAKE_GH_FIXTURE"}) {
      home.env()[key] = tools.env()[key];
    }
    home.writeConfig(kHealthConfig);
    tools.wacliFixture({{"accounts",
                         {{"biz", {{"authenticated", true}, {"phone", "15550100"}}},
                          {"ops", {{"authenticated", true}, {"phone", "15550199"}}}}}});
    tools.ghFixture({{"tokens", {{"octocat", "gho_x"}}}, {"hosts", {"octocat"}}});
  }

  RunResult eqo(const std::vector<std::string>& args) { return home.eqo(args); }
  // Requests the fake provider has seen so far.
  std::size_t providerRequests() { return home.fake().state()["requests"].size(); }

  OAuthHome home;
  FakeToolWorld tools;
};

}  // namespace eqo::testing
