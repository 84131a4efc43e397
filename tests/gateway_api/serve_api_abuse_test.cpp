// eqo serve's group API against clients that try to stall, misdirect or
// outlive it: the built binary over the fake wacli.
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/eventually.hpp"
#include "support/fake_tools.hpp"
#include "support/http_test_server.hpp"
#include "support/serve_process.hpp"
#include "support/temp_dir.hpp"

namespace eqo::testing::hostile_api {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kTeam = "120363001@g.us";
const std::string kMessages = std::string("/v1/biz/groups/") + kTeam + "/messages";

// Whether the process is there and not a zombie.
bool alive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// The gateway's own status and an MCP ping are answered.
void expectStatusAndPingAnswered(httplib::Client& c) {
  auto status = c.Get("/v1/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  auto ping = c.Post("/mcp", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "application/json");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200) << ping->body;
}

class ServeApiAbuseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.writeConfig("whatsapp:\n    biz:\n        account: acct-biz\n");
    fixture_ = {{"accounts",
                 {{"acct-biz",
                   {{"authenticated", true},
                    {"groups", json::array({{{"JID", kTeam}, {"Name", "Team"}}})},
                    {"messages", json::array({{{"ChatJID", kTeam}, {"MsgID", "m1"}}})}}}}}};
  }

  void startServe(const std::vector<std::string>& flags = {}, const std::string& gap = "100ms") {
    world_.wacliFixture(fixture_);
    std::vector<std::string> all = {"--send-gap", gap};
    all.insert(all.end(), flags.begin(), flags.end());
    serve_ = std::make_unique<ServeProcess>(world_.env(), world_.configDir(), all);
    ASSERT_TRUE(serve_->waitUntilSyncing()) << "eqo serve did not come up: " << serve_->log();
    port_ = serve_->apiPort();
  }

  httplib::Client client() {
    // Not through serve_: the slow requests' threads outlive it.
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(600);
    return c;
  }

  // The pids of the fake wacli runs whose words include `word`.
  std::vector<int> wacliRuns(const std::string& word) const {
    std::vector<int> pids;
    for (const auto& call : world_.log()) {
      const auto& argv = call["argv"];
      if (std::find(argv.begin(), argv.end(), word) != argv.end()) pids.push_back(call["pid"]);
    }
    return pids;
  }

  // Starts `count` reads that wacli answers only after ten minutes; each
  // thread notes when its answer came.
  void startSlowReads(int count) {
    for (int i = 0; i < count; ++i) {
      slow_.emplace_back([this] {
        auto answer = client().Get(kMessages);
        slowDone_++;
      });
    }
  }

  void TearDown() override {
    serve_.reset();
    for (auto& t : slow_) t.join();
  }

  FakeToolWorld world_;
  TempDir temp_;
  json fixture_;
  std::unique_ptr<ServeProcess> serve_;
  int port_ = 0;
  std::vector<std::thread> slow_;
  std::atomic<int> slowDone_{0};
};

TEST_F(ServeApiAbuseTest, SlowWacliReadsStallNoOtherRequest) {
  fixture_["accounts"]["acct-biz"]["search_delay_ms"] = 600000;
  startServe();
  constexpr int kSlow = 12;
  startSlowReads(kSlow);
  // Every slow read has its own wacli running at once.
  ASSERT_TRUE(eventually([&] { return wacliRuns("messages").size() == kSlow; }))
      << wacliRuns("messages").size() << " of " << kSlow << " reads started";

  auto c = client();
  expectStatusAndPingAnswered(c);
  auto groups = c.Get("/v1/biz/groups/");
  ASSERT_TRUE(groups);
  EXPECT_EQ(groups->status, 200) << groups->body;
  EXPECT_EQ(slowDone_, 0) << "the slow reads were meant to be still running";
}

// A file server whose /slow answers only once released.
class Files {
 public:
  Files() {
    server_.server().Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mu_);
      ++waiting_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
      res.set_content("late", "application/octet-stream");
    });
    server_.server().Get("/file.txt", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello", "text/plain");
    });
    server_.server().Get("/to-v6", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://[::1]:" + std::to_string(server_.port()) + "/file.txt");
    });
    server_.server().Get("/to-other", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://127.0.0.2:" + std::to_string(server_.port()) + "/file.txt");
    });
    server_.start();
  }
  ~Files() { release(); }
  std::string url(const std::string& path) const { return server_.url(path); }
  int waiting() {
    std::lock_guard lock(mu_);
    return waiting_;
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool released_ = false;
  HttpTestServer server_;
};

std::string refusal(const std::string& address) {
  return json{{"error", "url refused: " + address +
                            " is a loopback, link-local, private, multicast or unspecified "
                            "address (eqo serve --api-fetch-allow opens a range)"}}
             .dump() +
         "\n";
}

TEST_F(ServeApiAbuseTest, SlowFetchesStallNoOtherRequest) {
  Files files;
  startServe({"--api-fetch-allow", "127.0.0.0/8"});
  constexpr int kSlow = 10;
  std::string send = std::string("/v1/biz/groups/") + kTeam + "/send";
  std::string body = json{{"url", files.url("/slow")}}.dump();
  for (int i = 0; i < kSlow; ++i) {
    slow_.emplace_back([this, send, body] {
      auto answer = client().Post(send, body, "application/json");
      slowDone_++;
    });
  }
  ASSERT_TRUE(eventually([&] { return files.waiting() == kSlow; })) << files.waiting();
  auto c = client();
  expectStatusAndPingAnswered(c);
  auto read = c.Get(kMessages);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->status, 200) << read->body;
  EXPECT_EQ(slowDone_, 0) << "the slow fetches were meant to be still running";
  files.release();
  for (auto& t : slow_) t.join();
  slow_.clear();
  EXPECT_EQ(slowDone_, kSlow);
}

TEST_F(ServeApiAbuseTest, UrlAttachmentsCannotReachTheGatewaysOwnNetwork) {
  Files files;
  startServe();
  auto c = client();
  std::string send = std::string("/v1/biz/groups/") + kTeam + "/send";
  std::string own = "http://127.0.0.1:" + std::to_string(serve_->apiPort()) + "/v1/status";
  struct Case {
    std::string url;
    std::string refusedAddress;
  };
  for (const auto& [url, address] : std::vector<Case>{
           {own, "127.0.0.1"},
           {files.url("/file.txt"), "127.0.0.1"},
           {"http://169.254.169.254/latest/meta-data/", "169.254.169.254"},
           {"http://[::1]:" + std::to_string(serve_->apiPort()) + "/", "::1"},
           {"http://10.0.0.1:1/", "10.0.0.1"},
           {"http://0.0.0.0:" + std::to_string(serve_->apiPort()) + "/", "0.0.0.0"}}) {
    auto answer = c.Post(send, json{{"url", url}}.dump(), "application/json");
    ASSERT_TRUE(answer) << url;
    EXPECT_EQ(answer->status, 400) << url;
    EXPECT_EQ(answer->body, refusal(address)) << url;
  }
}

TEST_F(ServeApiAbuseTest, OpenedRangesAreFetchedAndRedirectsOutOfThemRefused) {
  Files files;
  startServe({"--api-fetch-allow", "127.0.0.1/32"});
  auto c = client();
  std::string send = std::string("/v1/biz/groups/") + kTeam + "/send";
  auto fetched = c.Post(send, json{{"url", files.url("/file.txt")}}.dump(), "application/json");
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->status, 202) << fetched->body;
  for (const auto& [path, address] : std::vector<std::pair<std::string, std::string>>{
           {"/to-v6", "::1"}, {"/to-other", "127.0.0.2"}}) {
    auto answer = c.Post(send, json{{"url", files.url(path)}}.dump(), "application/json");
    ASSERT_TRUE(answer) << path;
    EXPECT_EQ(answer->status, 400) << path;
    EXPECT_EQ(answer->body, refusal(address)) << path;
  }
}

TEST_F(ServeApiAbuseTest, MediaIsServedOnlyFromTheDownloadItself) {
  std::string outside = temp_.file("outside.txt");
  std::ofstream(outside) << "not for the client";
  fixture_["accounts"]["acct-biz"]["media"] = {
      {"ok", {{"name", "photo.jpg"}, {"content", "JPEGDATA"}, {"mime_type", "image/jpeg"}}},
      {"shadow", {{"name", "a.jpg"}, {"report_path", "/etc/passwd"}}},
      {"link", {{"name", "b.jpg"}, {"link_to", "/etc/passwd"}}},
      {"outside", {{"name", "c.jpg"}, {"report_path", outside}}},
      {"climb", {{"name", "d.jpg"}, {"report_path", "/tmp/../etc/passwd"}}},
      {"dir", {{"name", "e.jpg"}, {"report_path", "/tmp"}}}};
  startServe();
  auto c = client();
  std::string base = std::string("/v1/biz/groups/") + kTeam + "/messages/";
  auto served = c.Get(base + "ok/media");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->body, "JPEGDATA");
  for (const char* id : {"shadow", "link", "outside", "climb", "dir"}) {
    auto refused = c.Get(base + id + "/media");
    ASSERT_TRUE(refused) << id;
    EXPECT_EQ(refused->status, 502) << id;
    EXPECT_EQ(refused->body, "{\"error\":\"downloaded file missing\"}\n") << id;
  }
}

// The peak resident memory of a process in KiB.
long peakKib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

TEST_F(ServeApiAbuseTest, MediaIsStreamedFromDisk) {
  constexpr long kSize = 256L * 1024 * 1024;
  fixture_["accounts"]["acct-biz"]["media"] = {{"big", {{"name", "big.bin"}, {"size", kSize}}}};
  startServe();
  long before = peakKib(serve_->pid());
  long received = 0;
  auto c = client();
  auto answer = c.Get(std::string("/v1/biz/groups/") + kTeam + "/messages/big/media",
                      [&](const char*, std::size_t n) {
                        received += static_cast<long>(n);
                        return true;
                      });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->get_header_value("Content-Length"), std::to_string(kSize));
  EXPECT_EQ(received, kSize);
  auto head = c.Head(std::string("/v1/biz/groups/") + kTeam + "/messages/big/media");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(kSize));
  long grown = peakKib(serve_->pid()) - before;
  EXPECT_LT(grown, 64 * 1024) << "serve's peak grew by " << grown << " KiB";
}

TEST_F(ServeApiAbuseTest, ApiChildrenDieWithTheGatewayWhenItIsKilled) {
  fixture_["accounts"]["acct-biz"]["search_delay_ms"] = 600000;
  startServe();
  startSlowReads(1);
  ASSERT_TRUE(eventually([&] { return wacliRuns("messages").size() == 1; }));
  int reader = wacliRuns("messages")[0];
  ASSERT_TRUE(alive(reader));
  serve_->signal(SIGKILL);
  EXPECT_EQ(serve_->exitCode(), 128 + SIGKILL);
  EXPECT_TRUE(eventually([&] { return !alive(reader); })) << "wacli " << reader << " lives on";
  for (int pid : wacliRuns("--follow")) EXPECT_TRUE(eventually([&] { return !alive(pid); }));
}

TEST_F(ServeApiAbuseTest, TheDailyJobsChildrenDieWithTheGatewayToo) {
  fixture_["accounts"]["acct-biz"]["chats_delay_ms"] = 600000;
  startServe();
  // No contact cache yet: the daily rebuild runs at start and lists chats.
  ASSERT_TRUE(eventually([&] { return wacliRuns("chats").size() == 1; })) << serve_->log();
  int lister = wacliRuns("chats")[0];
  serve_->signal(SIGKILL);
  EXPECT_EQ(serve_->exitCode(), 128 + SIGKILL);
  EXPECT_TRUE(eventually([&] { return !alive(lister); })) << "wacli " << lister << " lives on";
}

TEST_F(ServeApiAbuseTest, StoppingRemovesTheFilesOfJobsStillWaiting) {
  world_.env()["TMPDIR"] = temp_.path();
  startServe({}, "1h");
  auto c = client();
  std::string send = std::string("/v1/biz/groups/") + kTeam + "/send";
  for (const char* text :
       {R"({"text":"first"})", R"({"text":"held in the gap"})", R"({"text":"behind it"})"}) {
    auto queued = c.Post(send, text, "application/json");
    ASSERT_TRUE(queued);
    ASSERT_EQ(queued->status, 202) << queued->body;
  }
  ASSERT_TRUE(eventually([&] { return wacliRuns("send").size() == 1; }));
  serve_->signal(SIGTERM);
  EXPECT_EQ(serve_->exitCode(), 0) << serve_->log();
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(temp_.path())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{}) << serve_->log();
}

TEST_F(ServeApiAbuseTest, HangUpShutsDownAsGracefullyAsTerminate) {
  startServe();
  serve_->signal(SIGHUP);
  EXPECT_EQ(serve_->exitCode(), 0) << serve_->log();
  for (int pid : wacliRuns("--follow")) EXPECT_FALSE(alive(pid));
}

}  // namespace
}  // namespace eqo::testing::hostile_api
