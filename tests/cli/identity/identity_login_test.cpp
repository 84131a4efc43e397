/*
 * Runs the login command in process against fake tools, with a recorder in place of the step that
 * replaces the process. The fixture builds a registry from a config of two bindings; login()
 * parses a handle, picks the adapter by its provider and calls runIdentityLogin. Text lands in
 * string streams and the exec request in the recorder, so a test can compare both afterwards. An
 * empty recorded program means that no exec was attempted.
 */
#include "cli/identity/identity_login.hpp"

#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/failure_class.hpp"
#include "identity/errors.hpp"
#include "identity/registry.hpp"
#include "support/fake_tools.hpp"

namespace eqo::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// A real exec does not return when it succeeds. This one keeps its arguments and returns an error,
// so the caller's failure path runs and the test process survives.
class RecordingReplacer final : public proc::Replacer {
 public:
  Error exec(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env) override {
    // The parameters shadow the members, hence this-> on the left.
    this->program = program;
    this->args = args;
    this->env = env;
    return Error("exec format error");
  }
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> env;
};

// An adapter that offers no login.
class NoLogin final : public identity::Adapter {
 public:
  std::vector<identity::Capability> capabilities() const override { return {}; }
  std::vector<std::string> labels() const override { return {}; }
  std::string name() const override { return "slack"; }
  std::string owner() const override { return "slackcli"; }
  Result<identity::Plan> prepare(const ContextPtr&, const std::string&,
                                 const std::vector<std::string>&) override {
    return failf("no");
  }
  identity::ProbeResult probe(const ContextPtr&, const std::string&) override { return {}; }
  identity::Shape shape() const override { return identity::Shape::ExternalSession; }
};

class IdentityLoginTest : public ::testing::Test {
 protected:
  IdentityLoginTest() {
    // Owner pid 0 stands for a store nobody holds; the held case below swaps in 4242.
    world.wacliFixture({{"accounts", {{"biz", {{"lock_owner_pid", 0}}}}}});
    config::Config config;
    config.whatsapp["biz"] = {.account = "biz"};
    config.github["me"] = {.login = "octocat"};
    Environment env;
    // The runner and the path resolver get the same copy of the fake world's environment, so gh
    // resolves inside world.binDir().
    for (const auto& [k, v] : world.env()) env.set(k, v);
    auto runner = std::make_shared<proc::ProcessRunner>(env);
    registry = identity::defaultRegistry(config, runner,
                                         std::make_shared<identity::PathResolver>(env, ""));
  }

  // The handle must parse and its provider must be registered, since both results are unwrapped
  // unchecked. An unknown label is fine: it comes back as the command's own error.
  Result<> login(const std::string& handle, bool dryRun) {
    auto parsed = parseHandle(handle).value();
    auto adapter = registry.get(parsed.provider).value();
    cli::IdentityLoginDeps deps{io, replacer, [] { return std::vector<std::string>{"A=1"}; }};
    return cli::runIdentityLogin(Context::background(), deps, *adapter, parsed, dryRun);
  }

  FakeToolWorld world;
  identity::Registry registry;
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  // Declared after the three streams because members are built in declaration order and this one
  // is made from them.
  Streams io{in, out, err};
  RecordingReplacer replacer;
};

TEST_F(IdentityLoginTest, DryRunPrintsThePairingCommand) {
  ASSERT_TRUE(login("whatsapp:biz", true));
  // Standard output carries just the command, ready to paste; the explanation goes to standard
  // error.
  EXPECT_EQ(out.str(), "wacli --account biz auth\n");
  EXPECT_THAT(err.str(), HasSubstr("whatsapp:biz -> pair wacli account \"biz\" (QR;"));
  EXPECT_TRUE(replacer.program.empty());
}

TEST_F(IdentityLoginTest, ExecsTheToolAndReportsAFailedExec) {
  auto result = login("github:me", false);
  ASSERT_FALSE(result);
  EXPECT_EQ(replacer.program, world.binDir() + "/gh");
  // The program is the resolved path, while argv[0] stays the bare tool name.
  EXPECT_EQ(replacer.args, (std::vector<std::string>{"gh", "auth", "login"}));
  EXPECT_EQ(replacer.env, (std::vector<std::string>{"A=1"}));
  EXPECT_THAT(err.str(), HasSubstr("→ github:me expects gh login \"octocat\""));
  EXPECT_EQ(result.error().message(), "eqo login github:me: exec " + world.binDir() +
                                          "/gh: exec format error. gh owns this identity and "
                                          "must be installed");
  EXPECT_EQ(failureClassOf(result.error()), FailureClass::User);
}

TEST_F(IdentityLoginTest, UnboundHeldAndMissingLogin) {
  auto unbound = login("whatsapp:nope", false);
  EXPECT_EQ(unbound.error().message(), "unknown label whatsapp:nope. Configured: biz");

  // The registry already exists here, so the adapter has to look at the lock when login is asked
  // for, not when it was built.
  world.wacliFixture({{"accounts", {{"biz", {{"lock_owner_pid", 4242}}}}}});
  auto held = login("whatsapp:biz", false);
  EXPECT_THAT(held.error().message(),
              ::testing::StartsWith("eqo login whatsapp:biz: login blocked: another process holds "
                                    "wacli's store for account \"biz\" (pid 4242)."));
  EXPECT_TRUE(replacer.program.empty());

  NoLogin adapter;
  cli::IdentityLoginDeps deps{io, replacer, [] { return std::vector<std::string>{}; }};
  auto none =
      cli::runIdentityLogin(Context::background(), deps, adapter, Handle{"slack", "x"}, false);
  EXPECT_THAT(none.error().message(),
              ::testing::StartsWith("slack:x: slackcli has no login command eqo can run."));
}

}  // namespace
}  // namespace eqo::testing
