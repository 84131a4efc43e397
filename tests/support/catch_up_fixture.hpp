#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "support/fake_tools.hpp"

namespace eqo::testing {

// A WhatsApp binding whose wacli store is authenticated, and the sync runs
// the fake wacli logged.
class CatchUpTest : public ::testing::Test {
 protected:
  CatchUpTest() {
    world.writeConfig("whatsapp:\n    biz:\n        account: biz\n");
    world.wacliFixture({{"accounts", {{"biz", {{"authenticated", true}}}}}});
  }

  std::vector<nlohmann::json> syncRuns() const {
    std::vector<nlohmann::json> out;
    for (const auto& entry : world.log()) {
      for (const auto& word : entry["argv"]) {
        if (word == "sync") out.push_back(entry);
      }
    }
    return out;
  }

  FakeToolWorld world;
};

}  // namespace eqo::testing
