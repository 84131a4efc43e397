// `eqo serve status` against a gateway on the fixed loopback address that
// answers numbers no gateway would send; it runs while no other test runs.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "support/fake_tools.hpp"

namespace eqo::testing {
namespace {

// Answers /status with a fixed body on the gateway's address.
class FixedStatusServer {
 public:
  explicit FixedStatusServer(std::string body) : body_(std::move(body)) {
    server_.Get("/status", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(body_, "application/json");
    });
    bound_ = server_.bind_to_port("127.0.0.1", 14320);
    if (bound_) {
      thread_ = std::thread([this] { server_.listen_after_bind(); });
      while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~FixedStatusServer() {
    if (bound_) {
      server_.stop();
      thread_.join();
    }
  }
  bool bound() const { return bound_; }

 private:
  std::string body_;
  httplib::Server server_;
  std::thread thread_;
  bool bound_ = false;
};

TEST(ServeStatusNumbersTest, NumbersThatDoNotFitAreRefusedAsMalformed) {
  FakeToolWorld world;
  struct Case {
    std::string body;
    std::string field;
  };
  const std::string since = R"("since": "2026-03-01T10:00:00Z")";
  for (const Case& c : std::vector<Case>{
           {R"({"pid": 76666666666666666666, )" + since + "}", "pid"},
           {R"({"pid": 2147483648, )" + since + "}", "pid"},
           {R"({"pid": 1, )" + since +
                R"(, "handles": [{"handle": "whatsapp:a", "events": 5e55}]})",
            "events"},
           {R"({"pid": 1, )" + since + R"(, "handles": [{"handle": "whatsapp:a", "pid": -1e300}]})",
            "pid"},
       }) {
    FixedStatusServer gateway(c.body);
    if (!gateway.bound()) GTEST_SKIP() << "127.0.0.1:14320 is taken";
    for (const char* json : {"--json", ""}) {
      std::vector<std::string> args{"serve", "status"};
      if (*json) args.emplace_back(json);
      auto run = world.eqo(args);
      EXPECT_EQ(run.status, 1) << c.body;
      EXPECT_EQ(run.out, "") << c.body;
      EXPECT_TRUE(run.err.starts_with("eqo serve status: ")) << run.err;
      EXPECT_NE(run.err.find(c.field + ": number out of range"), std::string::npos) << run.err;
    }
  }
}

}  // namespace
}  // namespace eqo::testing
