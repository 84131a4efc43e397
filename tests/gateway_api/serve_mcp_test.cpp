// eqo serve's group API end to end: the built binary over the fake wacli,
// reached by plain HTTP and by the official MCP SDK client (Node.js).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/child_process.hpp"
#include "support/fake_tools.hpp"
#include "support/serve_process.hpp"
#include "support/temp_dir.hpp"
#include "util/fd.hpp"

namespace eqo::testing {
namespace {

using nlohmann::json;

constexpr const char* kTeam = "120363001@g.us";

std::string mcpClientDir() {
  return std::string(EQO_SOURCE_DIR) + "/tests/mcp-client";
}

// startServe must come first in each test, as it fills port_ and token_, which mcpClient and the
// plain HTTP requests rely on.
class ServeApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.writeConfig("whatsapp:\n    biz:\n        account: acct-biz\n");
    world_.wacliFixture({{"sync_delay_ms", 600000},
                         {"accounts",
                          {{"acct-biz",
                            {{"authenticated", true},
                             {"groups", json::array({{{"JID", kTeam}, {"Name", "Team"}}})}}}}}});
  }

  void startServe(const std::vector<std::string>& flags) {
    // Every server in these tests gets a short send gap; the flags of the test follow it.
    std::vector<std::string> all = {"--send-gap", "100ms"};
    all.insert(all.end(), flags.begin(), flags.end());
    serve_ = std::make_unique<ServeProcess>(world_.env(), world_.configDir(), all);
    ASSERT_TRUE(serve_->waitUntilSyncing()) << "eqo serve did not come up: " << serve_->log();
    port_ = serve_->apiPort();
    token_ = serve_->apiToken();
  }

  // Runs the SDK client; its exit status and standard output.
  std::pair<int, std::string> mcpClient(const std::string& token, const std::string& tool,
                                        const json& arguments) {
    if (!std::filesystem::exists(mcpClientDir() + "/node_modules/@modelcontextprotocol/sdk")) {
      // The function returns a value, so it cannot use a fatal assertion. The status -1 makes
      // callers that require 0 stop there.
      ADD_FAILURE() << "the MCP SDK is not installed: run scripts/install-deps --test";
      return {-1, ""};
    }
    // Files take the output, so nobody has to drain a pipe while the client runs. O_TRUNC matters
    // when one test runs the client twice: the second run must not keep text from the first.
    Fd out(::open(dir_.file("mcp.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    Fd err(::open(dir_.file("mcp.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ChildProcess node(ChildProcess::Options{
        {"/usr/bin/env", "node", mcpClientDir() + "/client.mjs",
         "http://127.0.0.1:" + std::to_string(port_) + "/mcp", token, tool, arguments.dump()},
        withPath({}),
        -1,
        out.get(),
        err.get()});
    out.reset();
    err.reset();
    // Waits for the client to end. The files are read only after that, when their contents are
    // complete.
    int code = node.exitCode();
    // Standard error is appended to standard output. Tests parse the joined text as one JSON
    // document, so a successful client run must leave standard error empty.
    return {code, dir_.read("mcp.out") + dir_.read("mcp.err")};
  }

  FakeToolWorld world_;
  TempDir dir_;
  std::unique_ptr<ServeProcess> serve_;
  int port_ = 0;
  std::string token_;
};

TEST_F(ServeApiTest, SdkClientListsAndCallsTools) {
  startServe({});
  auto [code, output] = mcpClient("", "list_groups", {{"handle", "biz"}});
  ASSERT_EQ(code, 0) << output;
  json answer = json::parse(output);
  // Counts the tools the server offers, so adding or removing one means changing this number.
  EXPECT_EQ(answer["tools"].size(), 7u);
  EXPECT_EQ(answer["result"]["isError"], false);
  // The tool's result is JSON carried as text inside the client's JSON output, hence the second
  // parse.
  json groups = json::parse(answer["result"]["content"][0]["text"].get<std::string>());
  EXPECT_EQ(groups["groups"][0]["jid"], kTeam);

  httplib::Client client("127.0.0.1", port_);
  // The port is the right one and only the host name is foreign, so the 403 comes from the name.
  auto rebound = client.Get("/v1/status", {{"Host", "attacker.example:" + std::to_string(port_)}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 403);
  EXPECT_EQ(rebound->body, "{\"error\":\"bad host\"}\n");
  // The ping itself is well formed; the foreign Origin header is what gets it refused.
  auto crossOrigin = client.Post("/mcp", {{"Origin", "http://attacker.example"}},
                                 R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "application/json");
  ASSERT_TRUE(crossOrigin);
  EXPECT_EQ(crossOrigin->status, 403);
  EXPECT_EQ(crossOrigin->body, "{\"error\":\"bad origin\"}\n");
}

TEST_F(ServeApiTest, SdkClientWithTheApiToken) {
  startServe({"--api-token"});
  ASSERT_FALSE(token_.empty());
  auto [refused, refusedOutput] = mcpClient("wrong", "status", json::object());
  EXPECT_NE(refused, 0) << refusedOutput;
  // The full handle "whatsapp:biz" names the same binding as the bare "biz" used in the test
  // above.
  auto [code, output] = mcpClient(token_, "list_groups", {{"handle", "whatsapp:biz"}});
  ASSERT_EQ(code, 0) << output;
  EXPECT_EQ(json::parse(output)["result"]["isError"], false);

  httplib::Client client("127.0.0.1", port_);
  auto noToken = client.Get("/v1/status");
  ASSERT_TRUE(noToken);
  EXPECT_EQ(noToken->status, 401);
  EXPECT_EQ(noToken->body, "{\"error\":\"bad token\"}\n");
}

TEST_F(ServeApiTest, DeeplyNestedJsonIsRefusedAndServeLivesOn) {
  startServe({});
  httplib::Client client("127.0.0.1", port_);
  // The brackets balance, so the text is well-formed JSON and only its depth of 50,000 levels can
  // be the reason for refusal. It is tried both as the request's id and inside the tool arguments.
  std::string deep = std::string(50'000, '[') + std::string(50'000, ']');
  for (const std::string& body :
       {R"({"jsonrpc":"2.0","id":)" + deep + R"(,"method":"ping"})",
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"status","arguments":)"
        R"({"x":)" +
            deep + "}}}"}) {
    auto refused = client.Post("/mcp", body, "application/json");
    // A server that died on the nesting would give no answer at all, so its log is printed here.
    ASSERT_TRUE(refused) << serve_->log();
    EXPECT_EQ(refused->status, 400);
    // The id is null even for the second body, which carries id 1: a message that failed to parse
    // has no id to answer to.
    EXPECT_EQ(refused->body,
              R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})"
              "\n");
  }
  // The id must come back as it was written: 1.50 read as a number and printed again would become
  // 1.5.
  auto ping =
      client.Post("/mcp", R"({"jsonrpc":"2.0","id":1.50,"method":"ping"})", "application/json");
  ASSERT_TRUE(ping) << serve_->log();
  EXPECT_EQ(ping->body, R"({"jsonrpc":"2.0","id":1.50,"result":{}})"
                        "\n");
}

TEST_F(ServeApiTest, SendBodiesAtAndJustPastTheLimit) {
  startServe({});
  constexpr std::size_t kSendBodyLimit = 105'906'176;
  std::string atLimit = R"({"text":"x"})";
  // Spaces after a JSON value are allowed, so padding brings the body to exactly 105,906,176 bytes
  // without changing its meaning. The push_back further down makes it one byte too long.
  atLimit.resize(kSendBodyLimit, ' ');
  httplib::Client client("127.0.0.1", port_);
  client.set_write_timeout(120);
  client.set_read_timeout(120);
  std::string path = std::string("/v1/biz/groups/") + kTeam + "/send";
  auto accepted = client.Post(path, atLimit, "application/json");
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->status, 202) << accepted->body;
  atLimit.push_back(' ');
  // The server answers as soon as it sees the declared length and closes the
  // connection; a client still writing may see that instead of the answer.
  std::signal(SIGPIPE, SIG_IGN);
  auto refused = client.Post(path, atLimit, "application/json");
  if (refused) {
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(refused->body, "{\"error\":\"bad json\"}\n");
  }
}

}  // namespace
}  // namespace eqo::testing
