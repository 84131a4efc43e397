#pragma once

#include <string>

#include "setup/machine.hpp"
#include "setup/step.hpp"

namespace eqo::setup {

// The full Google flow: account, project, enable_apis, consent_screen,
// scopes, test_user, client_create, client_file.
Steps googleSteps(const Machine& machine);

// The client being reused by another account.
struct ReusedClient {
  std::string projectId;
  std::string clientId;
  std::string clientSecret;
};

// The reuse flow: reuse_confirm, add_test_user, save_reuse.
Steps googleReuseSteps(const ReusedClient& client);

// Whether `clientId` has the form of a Google installed-app client ID.
bool isGoogleClientID(std::string_view clientId);

}  // namespace eqo::setup
