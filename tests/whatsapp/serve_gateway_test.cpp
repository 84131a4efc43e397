// `eqo whatsapp` in gateway mode against the real `eqo serve`: a send with
// --wait goes through the group API's paced queue to the syncer's wacli.
#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/serve_process.hpp"
#include "whatsapp_world.hpp"

namespace eqo::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// The fixture is written before serve starts, and the client is pointed at serve only once it is
// syncing.
TEST(WhatsAppThroughServe, SendWithWaitReachesTheFakeWacliSend) {
  WhatsAppWorld world;
  world.wacliFixture({{"accounts",
                       {{"biz",
                         {{"authenticated", true},
                          {"groups", json::array({{{"JID", "1203@g.us"}, {"Name", "Team"}}})}}}}}});
  // The short send gap keeps the paced queue from slowing the test.
  ServeProcess serve(world.env(), world.configDir(), {"--api-token", "--send-gap", "10ms"});
  ASSERT_TRUE(serve.waitUntilSyncing()) << serve.log();
  // These two variables switch eqo to gateway mode. They can be set only now, because the address
  // and token come from the running serve.
  world.env()["EQO_WA_GATEWAY"] = serve.apiUrl();
  world.env()["WA_GATEWAY_TOKEN"] = serve.apiToken();

  auto sent = world.eqo({"whatsapp", "send", "1203@g.us", "--text", "hello", "--wait"});
  ASSERT_EQ(sent.status, 0) << sent.err << serve.log();
  EXPECT_THAT(sent.out, HasSubstr("\"state\": \"sent\""));
  EXPECT_THAT(sent.out, HasSubstr("\"message_id\": \"3EB0FAKE\""));
  auto calls = world.wacliCalls();
  // The syncer may run wacli for other things too, so the send is searched for instead of being
  // taken from a fixed place.
  auto send = std::find_if(calls.begin(), calls.end(), [](const json& call) {
    auto argv = call["argv"].get<std::vector<std::string>>();
    return std::find(argv.begin(), argv.end(), "send") != argv.end();
  });
  // Must hold before the iterator is dereferenced below.
  ASSERT_NE(send, calls.end());
  auto argv = (*send)["argv"].get<std::vector<std::string>>();
  // Checks only that account, chat and text arrived; order and further words are left open.
  EXPECT_THAT(argv, ::testing::IsSupersetOf(
                        {std::string("biz"), std::string("1203@g.us"), std::string("hello")}));
}

}  // namespace
}  // namespace eqo::testing
