/*
 * Checks the building blocks of identity selection: how a plan merges and redacts its environment,
 * how refused verbs are found in a command line, how a tool path is chosen, and how labels and
 * kinds are looked up. Inputs are built by hand and nothing is launched; the resolver test needs
 * real files, so it makes them in a temporary directory. Error texts are compared whole, so
 * rewording a message in the code under test fails here.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "identity/bindings.hpp"
#include "identity/errors.hpp"
#include "identity/model.hpp"
#include "identity/refusal.hpp"
#include "identity/registry.hpp"
#include "identity/resolver.hpp"
#include "support/temp_dir.hpp"

namespace eqo::identity {
namespace {

// GH_TOKEN stands in env, secrets and unset at once. That overlap is what the tests need: the
// inherited value must go, the plan's own value must survive, and printing must hide it.
Plan ghPlan() {
  Plan plan;
  plan.args = {"gh", "pr", "list"};
  plan.env = {"GH_TOKEN=s3cret", "GH_PROMPT_DISABLED=1"};
  plan.secrets = {"GH_TOKEN"};
  plan.unset = {"GH_TOKEN", "GITHUB_TOKEN"};
  return plan;
}

TEST(PlanTest, EnvironReplacesAndClearsInheritedKeys) {
  // HOME passes through. Both GITHUB_TOKEN entries go, even the bare one without an equals sign,
  // and GH_TOKEN=old gives way to the plan's value. The plan's entries follow the inherited
  // survivors in their own order.
  auto env = ghPlan().environ({"HOME=/h", "GITHUB_TOKEN=other", "GH_TOKEN=old", "GITHUB_TOKEN"});
  EXPECT_EQ(env, (std::vector<std::string>{"HOME=/h", "GH_TOKEN=s3cret", "GH_PROMPT_DISABLED=1"}));
}

TEST(PlanTest, PrintableFormsRedactSecrets) {
  Plan plan = ghPlan();
  EXPECT_EQ(plan.printableEnv(),
            (std::vector<std::string>{"GH_TOKEN=<redacted>", "GH_PROMPT_DISABLED=1"}));
  EXPECT_EQ(plan.str(), "GH_TOKEN=<redacted> GH_PROMPT_DISABLED=1 gh pr list");
}

TEST(RefusalTest, FindsVerbsAfterTheGroupAmongNonFlagWords) {
  struct Case {
    std::vector<std::string> words;
    bool refused;
  };
  // Words starting with a dash are skipped, but flag values are not: in the third case "auth" and
  // "token" are title and body text, and the command is still refused. In "gh token auth" the verb
  // stands before the group, so it passes.
  const std::vector<Case> gh{
      {{"gh", "auth", "status"}, false},
      {{"gh", "auth", "switch"}, true},
      {{"gh", "issue", "create", "--title", "auth", "--body", "token"}, true},
      {{"gh", "token", "auth"}, false},
      {{"gh", "pr", "list"}, false},
  };
  for (const auto& c : gh) {
    EXPECT_EQ(findMutationVerb(c.words, "auth", ghRefusals()).has_value(), c.refused)
        << fmt::format("{}", fmt::join(c.words, " "));
  }
  // The search does not stop at the first word after the group: "accounts list use" is refused for
  // its last word.
  const std::vector<Case> wacli{
      {{"wacli", "accounts", "list"}, false},
      {{"wacli", "auth"}, false},
      {{"wacli", "accounts", "list", "use"}, true},
      {{"wacli", "--json", "accounts", "--x", "remove"}, true},
  };
  for (const auto& c : wacli) {
    EXPECT_EQ(findMutationVerb(c.words, "accounts", wacliRefusals()).has_value(), c.refused)
        << fmt::format("{}", fmt::join(c.words, " "));
  }
}

TEST(ResolverTest, OverrideThenManagedThenPath) {
  eqo::testing::TempDir dir;
  ::mkdir(dir.file("tools").c_str(), 0700);
  ::mkdir(dir.file("bin").c_str(), 0700);
  // Lower-priority copies stay in place while higher ones are added, so each later result proves
  // precedence and not mere presence.
  dir.write("bin/wacli", "#!/bin/sh\n", 0755);
  dir.write("bin/gh", "#!/bin/sh\n", 0755);
  Environment env({{"PATH", dir.file("bin")}});
  PathResolver plain(env, dir.file("tools"));
  EXPECT_EQ(plain.resolve("wacli")->source, Source::Path);

  dir.write("tools/wacli", "#!/bin/sh\n", 0755);
  // The resolver was built before this file existed, so the lookup has to read the disk on each
  // call.
  auto managed = plain.resolve("wacli");
  EXPECT_EQ(managed->path, dir.file("tools/wacli"));
  EXPECT_EQ(managed->source, Source::Managed);

  dir.write("own-wacli", "#!/bin/sh\n", 0700);
  env.set("EQO_TOOL_WACLI", dir.file("own-wacli"));
  auto overridden = PathResolver(env, dir.file("tools")).resolve("wacli");
  EXPECT_EQ(overridden->path, dir.file("own-wacli"));
  EXPECT_EQ(overridden->source, Source::Override);
  EXPECT_EQ(overridden->name, "wacli");

  // A directory has execute bits but is not a file. The bad override is an error even though
  // bin/gh is on PATH.
  env.set("EQO_TOOL_GH", dir.file("tools"));
  EXPECT_EQ(PathResolver(env, "").resolve("gh").error().message(),
            "EQO_TOOL_GH=" + dir.file("tools") + " is not an executable file");
  EXPECT_EQ(PathResolver(Environment(), "/nowhere").resolve("gh").error().message(),
            "gh not found: no EQO_TOOL_GH override, none in /nowhere, and not on PATH. Run `task "
            "tools` in the eqo repo, or install gh");
  EXPECT_EQ(overrideEnv("my-tool"), "EQO_TOOL_MY_TOOL");
}

TEST(BindingsTest, BlankSelectorsAreUnbound) {
  // A selector of blanks counts as unbound: its label is neither found nor listed as configured.
  // The labels come out as "a, b" though "b" is given first.
  Bindings bindings{{"b", {.account = "x"}}, {"a", {.account = "y"}}, {"blank", {.account = "  "}}};
  auto missing = lookupSelector("whatsapp", bindings, &config::IdentityConfig::account, "blank");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(kErrUnknownLabel));
  EXPECT_EQ(missing.error().message(), "unknown label whatsapp:blank. Configured: a, b");
  EXPECT_EQ(unknownLabelErr("github", "me", {}).message(),
            "unknown label github:me. None configured");
}

TEST(RegistryTest, UnknownKindNamesTheKnownOnes) {
  auto registry = defaultRegistry(config::Config{}, nullptr, nullptr);
  EXPECT_EQ(registry.names(), (std::vector<std::string>{"github", "whatsapp"}));
  EXPECT_EQ(registry.get("ms").error().message(),
            "unknown identity \"ms\". Known: github, whatsapp");
}

}  // namespace
}  // namespace eqo::identity
