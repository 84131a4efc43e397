// The catch-up asks the gateway on its fixed loopback address. These tests
// listen there themselves, so they run while no other test runs.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "support/catch_up_fixture.hpp"

namespace eqo::testing {
namespace {

using nlohmann::json;

// A stand-in gateway on the fixed loopback status address.
class StatusServer {
 public:
  explicit StatusServer(bool running) {
    server_.Get("/status", [running](const httplib::Request&, httplib::Response& res) {
      json doc = {
          {"pid", 1},
          {"since", "2026-03-01T10:00:00Z"},
          {"handles",
           json::array({{{"handle", "whatsapp:biz"}, {"account", "biz"}, {"running", running}}})}};
      res.set_content(doc.dump(), "application/json");
    });
    bound_ = server_.bind_to_port("127.0.0.1", 14320);
    if (bound_) {
      thread_ = std::thread([this] { server_.listen_after_bind(); });
      while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~StatusServer() {
    if (bound_) {
      server_.stop();
      thread_.join();
    }
  }
  bool bound() const { return bound_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  bool bound_ = false;
};

// One test for both answers, so that no two tests contend for the port.
TEST_F(CatchUpTest, OnlyAGatewaySyncingTheHandleSkipsTheCatchUp) {
  {
    StatusServer gateway(true);
    if (!gateway.bound()) GTEST_SKIP() << "127.0.0.1:14320 is taken";
    auto run = world.eqo({"with", "whatsapp:biz", "--", "wacli", "chats", "list"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(syncRuns().empty());
  }
  StatusServer gateway(false);
  if (!gateway.bound()) GTEST_SKIP() << "127.0.0.1:14320 is taken";
  world.eqo({"with", "whatsapp:biz", "--", "wacli", "chats", "list"});
  EXPECT_EQ(syncRuns().size(), 1u);
}

}  // namespace
}  // namespace eqo::testing
