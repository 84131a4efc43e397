// The HTTP listener on its own, in-process, at the edge of what the system
// allows.
#include "gateway/http_server.hpp"

#include <sys/resource.h>

#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "support/raw_socket.hpp"

namespace eqo::gateway {
namespace {

using testing::connectTo;
using testing::receive;
using testing::sendAll;

std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// A listener with one route, run on a thread of its own.
class RunningServer {
 public:
  explicit RunningServer(ServerLimits limits = {}) {
    router_.exact("/hello",
                  [](Incoming&, Reply reply) { reply(textResponse(http::status::ok, "hi")); });
    server_ = std::make_unique<HttpServer>(loop_, router_, limits);
    EXPECT_TRUE(server_->listen("127.0.0.1", "0"));
    server_->start();
    port_ = server_->port();
    thread_ = std::thread([this] { loop_.run(); });
  }
  ~RunningServer() {
    asio::post(loop_,
               [this] { server_->shutdown(std::chrono::seconds(1), [this] { guard_.reset(); }); });
    thread_.join();
  }
  int port() const { return port_; }

 private:
  asio::io_context loop_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(loop_);
  Router router_;
  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
  std::thread thread_;
};

bool answersHello(int port) {
  Fd fd = connectTo(port);
  if (!fd.valid()) return false;
  sendAll(fd.get(), "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  return receive(fd.get()).bytes.starts_with("HTTP/1.1 200 ");
}

TEST(BodyBudgetTest, BodiesShareItAndAnOversizedOneMustComeAlone) {
  BodyBudget budget(100);
  EXPECT_TRUE(budget.reserve(60));
  EXPECT_FALSE(budget.reserve(50));
  EXPECT_TRUE(budget.reserve(40));
  EXPECT_FALSE(budget.reserve(1));
  budget.release(100);
  EXPECT_TRUE(budget.reserve(300));  // alone, more than the whole budget
  EXPECT_FALSE(budget.reserve(1));
  budget.release(300);
  EXPECT_EQ(budget.used(), 0u);
  EXPECT_TRUE(budget.reserve(100));
}

TEST(HttpServerTest, AtTheLimitSilentConnectionsMakeWayBeforeKeptAliveOnes) {
  RunningServer server(ServerLimits{.maxConnections = 4});
  const std::string hello = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
  auto answered = [](const std::string& bytes) { return bytes.ends_with("\r\n\r\nhi\n"); };
  Fd keptAlive = connectTo(server.port());
  ASSERT_TRUE(sendAll(keptAlive.get(), hello));
  ASSERT_TRUE(receive(keptAlive.get(), answered).bytes.starts_with("HTTP/1.1 200 "));
  std::vector<Fd> silent;
  for (int i = 0; i < 3; ++i) silent.push_back(connectTo(server.port()));
  // Past the limit: a new client is served, and the kept-alive connection,
  // though idle longest, still is.
  EXPECT_TRUE(answersHello(server.port()));
  EXPECT_TRUE(answersHello(server.port()));
  ASSERT_TRUE(sendAll(keptAlive.get(), hello));
  auto again = receive(keptAlive.get(), answered);
  EXPECT_TRUE(again.bytes.starts_with("HTTP/1.1 200 ")) << again.bytes;
}

TEST(HttpServerTest, OutOfDescriptorsAnIdleConnectionMakesRoom) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = openDescriptors() + 64;
  ASSERT_LE(low.rlim_cur, saved.rlim_max);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  {
    RunningServer server;
    std::vector<Fd> idle;
    for (int i = 0; i < 8; ++i) idle.push_back(connectTo(server.port()));
    ASSERT_TRUE(answersHello(server.port()));  // the idle ones were taken in before it
    // Use up every descriptor the process has left.
    std::vector<Fd> filler;
    for (;;) {
      Fd fd(::dup(0));
      if (!fd.valid()) break;
      filler.push_back(std::move(fd));
    }
    ASSERT_FALSE(filler.empty());
    filler.pop_back();  // room for the client's own socket, none for the server's
    EXPECT_TRUE(answersHello(server.port()));
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
}

}  // namespace
}  // namespace eqo::gateway
