// `eqo with` driven end to end: the built binary, the fake wacli and gh on
// PATH, and the fakes' log of exactly what ran.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_tools.hpp"

namespace eqo::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// The fake gh hands this out for octocat, and the leak checks search for it.
constexpr const char* kSecret = "gho_SECRETtoken1234567890";

// The odd spacing is deliberate input: " octocat " has to reach gh as octocat, and an account of
// blanks has to count as not configured, so whatsapp:blank is refused as an unknown label.
constexpr const char* kConfig = R"(whatsapp:
    biz:
        account: biz
    blank:
        account: "   "
github:
    me:
        login: " octocat "
)";

// Common world for the tests below: a config, a wacli with one signed-in account and one chat, and
// a gh that holds a token for octocat. Tests change the environment or the fixtures before calling
// world.eqo(), then read world.log() to see which tools ran.
class WithTest : public ::testing::Test {
 protected:
  WithTest() {
    world.writeConfig(kConfig);
    // Many tests count log entries, so catch-up is switched off here. The read-only preview test
    // takes the variable out again to show that a preview does not trigger it either.
    world.env()["EQO_NO_CATCHUP"] = "1";
    world.wacliFixture({{"accounts",
                         {{"biz",
                           {{"authenticated", true},
                            {"chats", json::array({{{"jid", "1@s"}, {"name", "Ann"}}})}}}}}});
    world.ghFixture({{"tokens", {{"octocat", kSecret}}}, {"hosts", {"octocat"}}});
  }

  // Every argv word of every fake run, and every environment entry except
  // the one place GH_TOKEN belongs.
  void expectSecretNowhereButGhEnv() const {
    for (const auto& entry : world.log()) {
      for (const auto& word : entry["argv"]) {
        EXPECT_THAT(word.get<std::string>(), Not(HasSubstr(kSecret)));
      }
      for (const auto& [key, value] : entry["env"].items()) {
        // Both conditions matter: GH_TOKEN in the environment of another tool, or the secret under
        // another name in gh's, still fails.
        if (key == "GH_TOKEN" && entry["tool"] == "gh") continue;
        EXPECT_THAT(value.get<std::string>(), Not(HasSubstr(kSecret))) << key;
      }
    }
  }

  FakeToolWorld world;
};

TEST_F(WithTest, ExecsWacliWithTheAccountInjected) {
  auto run = world.eqo({"with", "whatsapp:biz", "--", "wacli", "--json", "chats", "list"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto log = world.log();
  ASSERT_EQ(log.size(), 1u);
  // The account goes right after argv[0], ahead of the caller's own flags, whose order is kept.
  EXPECT_EQ(log[0]["argv"], json({"wacli", "--account", "biz", "--json", "chats", "list"}));
  // Replaced, not spawned: the tool runs as eqo's own process.
  EXPECT_EQ(log[0]["pid"].get<pid_t>(), run.pid);
  EXPECT_FALSE(log[0]["env"].contains("WACLI_READONLY"));
  EXPECT_THAT(run.out, HasSubstr("\"Ann\""));
}

TEST_F(WithTest, ExecsGhWithTheTokenInItsEnvironmentOnly) {
  // These three could point gh at another credential, host or config directory. The comparison of
  // gh's logged environment further down must not find them.
  world.env()["GITHUB_TOKEN"] = "inherited-other";
  world.env()["GH_HOST"] = "evil.example";
  world.env()["GH_CONFIG_DIR"] = "/elsewhere";
  auto run = world.eqo({"with", "github:me", "--", "gh", "pr", "list"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto log = world.log();
  // Two runs are expected: eqo first asks gh for the token as a child process, then becomes gh
  // itself. Just the second one has eqo's pid.
  ASSERT_EQ(log.size(), 2u);
  // The token lookup is started by its full path, whereas the final command keeps the argv[0] the
  // caller typed.
  EXPECT_EQ(log[0]["argv"], json({world.binDir() + "/gh", "auth", "token", "--user", "octocat"}));
  EXPECT_EQ(log[1]["argv"], json({"gh", "pr", "list"}));
  EXPECT_EQ(log[1]["pid"].get<pid_t>(), run.pid);
  // A list made of string-led pairs becomes a JSON object, so this compares the logged environment
  // as a whole and one additional entry fails it.
  EXPECT_EQ(log[1]["env"], json({{"GH_TOKEN", kSecret}, {"GH_PROMPT_DISABLED", "1"}}));
  EXPECT_THAT(run.out, HasSubstr("\"acting_as\":\"octocat\""));
  expectSecretNowhereButGhEnv();
  EXPECT_THAT(run.err, Not(HasSubstr(kSecret)));
}

TEST_F(WithTest, DryRunShowsTheRedactedPlanWithoutFetchingTheToken) {
  auto run = world.eqo({"with", "--dry-run", "github:me", "--", "gh", "pr", "list"});
  ASSERT_EQ(run.status, 0) << run.err;
  // An empty log means the token was not even fetched, so <redacted> is printed without the secret
  // having been obtained.
  EXPECT_TRUE(world.log().empty()) << "a preview must not run gh";
  std::string bin = world.binDir() + "/gh";
  // The first line is the command in shell form. The explanations that follow start with #, so a
  // shell would take them as comments.
  EXPECT_EQ(run.out,
            "GH_TOKEN=<redacted> GH_PROMPT_DISABLED=1 gh pr list\n# exec: " + bin +
                " (path)\n# github:me -> gh login \"octocat\" (token injected as process-local "
                "GH_TOKEN, redacted here; inherited GH_TOKEN/GITHUB_TOKEN cleared; global active "
                "account untouched; path gh). NOTE: gh is not pinned by eqo — this token goes to "
                "whatever PATH resolved. Pin it with EQO_TOOL_GH=<abs-path> if PATH is not "
                "trusted\n");
}

TEST_F(WithTest, JsonPreviewOfAReadOnlyWacliRun) {
  // With catch-up allowed again, an empty log further down says something about the preview itself
  // rather than about the fixture's setting.
  world.env().erase("EQO_NO_CATCHUP");
  auto run =
      world.eqo({"with", "--json", "--read-only", "whatsapp:biz", "--", "wacli", "chats", "list"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto doc = json::parse(run.out);
  EXPECT_EQ(doc["handle"], "whatsapp:biz");
  EXPECT_EQ(doc["shape"], "external_session");
  EXPECT_EQ(doc["owner"], "wacli");
  EXPECT_EQ(doc["command"], json({"wacli", "--account", "biz", "chats", "list"}));
  EXPECT_EQ(doc["env"], json({"WACLI_READONLY=1"}));
  EXPECT_EQ(doc["tool"], world.binDir() + "/wacli");
  EXPECT_EQ(doc["tool_from"], "path");
  EXPECT_THAT(doc["note"].get<std::string>(), HasSubstr("; read-only"));
  EXPECT_TRUE(world.log().empty()) << "no catch-up and no run for a preview";
  EXPECT_EQ(run.err, "");
}

TEST_F(WithTest, JsonPreviewOfGhRedactsAndEscapes) {
  // Naming the tool explicitly, even with the path that PATH would give, changes tool_from to
  // "override" and drops the note about gh not being pinned.
  world.env()["EQO_TOOL_GH"] = world.binDir() + "/gh";
  auto run = world.eqo({"with", "--json", "github:me", "--", "gh", "pr", "list"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto doc = json::parse(run.out);
  EXPECT_EQ(doc["env"], json({"GH_TOKEN=<redacted>", "GH_PROMPT_DISABLED=1"}));
  EXPECT_EQ(doc["tool_from"], "override");
  EXPECT_THAT(doc["note"].get<std::string>(), Not(HasSubstr("NOTE: gh is not pinned")));
  // Checked on the raw text, because parsing turns the escapes back into < and >, as the env
  // comparison above shows.
  EXPECT_THAT(run.out, HasSubstr("\\u003credacted\\u003e"));
  EXPECT_THAT(run.out, Not(HasSubstr(kSecret)));
  EXPECT_TRUE(world.log().empty());
}

TEST_F(WithTest, ReadOnlyRunCarriesTheVariable) {
  auto run = world.eqo({"with", "--read-only", "whatsapp:biz", "--", "wacli", "send", "text",
                        "--to", "1", "--message", "hi"});
  // The logged run shows that eqo did not stop the send itself: it started wacli with the variable
  // set, and the command as a whole then failed.
  EXPECT_EQ(run.status, 1);
  auto log = world.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["env"]["WACLI_READONLY"], "1");
  EXPECT_THAT(run.err, HasSubstr("read-only"));
}

// One rejected command line and the full text expected on standard error, without its final
// newline, which the test adds.
struct Refusal {
  std::vector<std::string> args;
  std::string message;
};

// Takes the fixture's world and adds the parameter, so each refusal starts from a fresh config and
// an empty log.
class WithRefusalTest : public WithTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(WithRefusalTest, FailsWithStatusOneAndRunsNothing) {
  auto run = world.eqo(GetParam().args);
  EXPECT_EQ(run.status, 1) << run.out;
  // Output, error text and log are checked together: a refusal prints nothing on standard output
  // and happens before a tool is started, the token lookup included.
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, GetParam().message + "\n");
  EXPECT_TRUE(world.log().empty());
}

// The cases cover a missing or misplaced `--`, unknown providers and labels, an account already
// chosen in argv, commands that change or reveal global state, a tool that does not belong to the
// handle, and an unsupported --read-only. Spelling must not matter: `--account=other` and
// `--account other` are both caught, before or after the subcommand, and `accounts --json use` is
// still seen as `accounts use`. In the second case the `--` comes after wacli, so it is misplaced
// too, and the suggested command moves it.
INSTANTIATE_TEST_SUITE_P(
    BadInput, WithRefusalTest,
    ::testing::Values(
        Refusal{{"with", "whatsapp:biz", "wacli", "messages", "list"},
                "eqo with: put `--` before the command, so its flags reach it instead of eqo.\n"
                "  eqo with whatsapp:biz -- wacli messages list"},
        Refusal{{"with", "whatsapp:biz", "wacli", "--", "chats"},
                "eqo with: put `--` before the command, so its flags reach it instead of eqo.\n"
                "  eqo with whatsapp:biz -- wacli chats"},
        Refusal{{"with", "whatsapp:biz"},
                "eqo with: no command given. Usage: eqo with whatsapp:biz -- <command…>"},
        Refusal{{"with"}, "requires at least 1 arg(s), only received 0"},
        Refusal{{"with", "google:work", "--", "gh"},
                "eqo with: unknown identity \"google\". Known: github, whatsapp. `eqo with` "
                "covers identities another tool owns; for OAuth handles use `eqo call`"},
        Refusal{{"with", "whatsapp:other", "--", "wacli", "chats", "list"},
                "eqo with: unknown label whatsapp:other. Configured: biz\nConfigure it under "
                "`whatsapp:` in the eqo config, binding it to a wacli identity"},
        Refusal{{"with", "whatsapp:blank", "--", "wacli", "chats", "list"},
                "eqo with: unknown label whatsapp:blank. Configured: biz\nConfigure it under "
                "`whatsapp:` in the eqo config, binding it to a wacli identity"},
        Refusal{{"with", "whatsapp:biz", "--", "wacli", "--account=other", "send", "text"},
                "eqo with whatsapp:biz: selection already specified in argv: argv already sets "
                "--account, and whatsapp:biz would inject --account biz. Drop one"},
        Refusal{{"with", "whatsapp:biz", "--", "wacli", "send", "--account", "other"},
                "eqo with whatsapp:biz: selection already specified in argv: argv already sets "
                "--account, and whatsapp:biz would inject --account biz. Drop one"},
        Refusal{{"with", "whatsapp:biz", "--", "wacli", "accounts", "--json", "use", "x"},
                "eqo with whatsapp:biz: command mutates the tool's global state: `wacli accounts "
                "use` changes wacli's default account for every caller on this machine. eqo "
                "selects per invocation instead — just run the command you want"},
        Refusal{{"with", "github:me", "--", "gh", "issue", "create", "--title", "auth", "--body",
                 "token"},
                "eqo with github:me: command mutates the tool's global state: `gh auth token` "
                "PRINTS the credential. eqo hands the token to the child process only; it must "
                "not put it on stdout. eqo selects per invocation instead — just run the command "
                "you want as github:me"},
        Refusal{{"with", "github:me", "--", "git", "push"},
                "eqo with github:me: wrong tool for handle: github:me routes gh, got \"git\". The "
                "GH_TOKEN selection is only understood by gh; git transport is a separate, "
                "unproven case (Spike 0001)"},
        Refusal{{"with", "whatsapp:biz", "--", "gh", "pr", "list"},
                "eqo with whatsapp:biz: wrong tool for handle: whatsapp:biz routes wacli, got "
                "\"gh\". WhatsApp identity is meaningful only to wacli"},
        Refusal{{"with", "--read-only", "github:me", "--", "gh", "pr", "list"},
                "eqo with github:me: gh has no read-only mode, so --read-only cannot be honored"}));

// The rest of the parser's wording is left open here; the test needs just the command prefix and
// the offending text.
TEST_F(WithTest, BadHandleIsAUserError) {
  auto run = world.eqo({"with", "nocolon", "--", "gh"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, ::testing::StartsWith("eqo with: "));
  EXPECT_THAT(run.err, HasSubstr("nocolon"));
}

// Counterparts to the refusals of `gh auth token` and `wacli accounts use`: the first word alone
// must not be enough to block a command.
TEST_F(WithTest, AllowedAuthStatusAndAccountsList) {
  EXPECT_EQ(world.eqo({"with", "github:me", "--", "gh", "auth", "status"}).status, 0);
  EXPECT_EQ(world.eqo({"with", "whatsapp:biz", "--", "wacli", "accounts", "list"}).status, 0);
}

TEST_F(WithTest, ToolOverrideThatIsNotExecutableFailsWithoutFallback) {
  std::string plain = world.writeFile("not-exec", "#!/bin/sh\n", 0644);
  // Two ways to be no executable file: a regular file without execute bits, and a directory, whose
  // execute bits mean search permission. Checking the mode bits alone would let the directory
  // through.
  for (const std::string& value : {plain, world.binDir()}) {
    world.env()["EQO_TOOL_GH"] = value;
    auto run = world.eqo({"with", "github:me", "--", "gh", "pr", "list"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "eqo with github:me: EQO_TOOL_GH=" + value + " is not an executable file\n");
  }
  EXPECT_TRUE(world.log().empty()) << "the gh on PATH must not be used instead";
}

TEST_F(WithTest, ManagedToolWinsOverPath) {
  std::string managed = world.configDir() + "/tools";
  // Mode 0700 has no write bits for group or others, so the ownership and mode checks on managed
  // tools do not get in the way here.
  ASSERT_EQ(::mkdir(managed.c_str(), 0700), 0);
  // The same fake is also on PATH, so the reported path and "managed" are what tell the two apart.
  ASSERT_EQ(::symlink(fakePath("fake-wacli").c_str(), (managed + "/wacli").c_str()), 0);
  auto run = world.eqo({"with", "--json", "whatsapp:biz", "--", "wacli", "chats", "list"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto doc = json::parse(run.out);
  EXPECT_EQ(doc["tool"], managed + "/wacli");
  EXPECT_EQ(doc["tool_from"], "managed");
}

TEST_F(WithTest, GhWithoutCredentialFailsWithoutLeaking) {
  // Replaces the fixture's tokens with none, so gh has nothing to return for octocat.
  world.ghFixture({{"tokens", json::object()}});
  auto run = world.eqo({"with", "github:me", "--", "gh", "pr", "list"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "eqo with github:me: github:me: gh has no usable credential for login \"octocat\". "
            "Run `gh auth login` for that account, or repoint github:me\n");
  // The single entry is the failed token lookup; gh pr list was not started.
  ASSERT_EQ(world.log().size(), 1u);
}

TEST_F(WithTest, GhReturningAnEmptyTokenIsRefused) {
  // gh succeeds here but prints blanks and a newline. Once trimmed that is an empty token, which
  // has to be an error, or gh would be started without the chosen identity.
  world.ghFixture({{"overrides", json::array({{{"args", {"auth", "token", "--user", "octocat"}},
                                               {"stdout", "  \n"}}})}});
  auto run = world.eqo({"with", "github:me", "--", "gh", "pr", "list"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("`gh auth token --user octocat` returned nothing"));
  EXPECT_EQ(world.log().size(), 1u) << "gh pr list must not run without a token";
}

TEST_F(WithTest, MissingToolOnExecIsReported) {
  // The file is created executable and then deleted, so the override names a path with nothing
  // behind it. It gets the same message as an override that is not executable.
  world.env()["EQO_TOOL_WACLI"] = world.writeFile("wacli-gone", "", 0755);
  ::unlink(world.env()["EQO_TOOL_WACLI"].c_str());
  auto run = world.eqo({"with", "whatsapp:biz", "--", "wacli", "send", "text"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("is not an executable file"));
}

TEST_F(WithTest, NoToolGetsTheMasterKey) {
  // Set in eqo's own environment, where a child would inherit it unless eqo takes it out.
  world.env()["EQO_MASTER_KEY"] = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
  ASSERT_EQ(world.eqo({"with", "github:me", "--", "gh", "pr", "list"}).status, 0);
  ASSERT_EQ(world.eqo({"with", "whatsapp:biz", "--", "wacli", "chats", "list"}).status, 0);
  auto log = world.log();
  // Without exactly three entries the loop below could pass by having nothing to look at.
  ASSERT_EQ(log.size(), 3u);  // gh auth token, gh pr list, wacli
  for (const auto& entry : log) EXPECT_FALSE(entry["env"].contains("EQO_MASTER_KEY")) << entry;
}

// A managed tool gets the user's tokens: its directory and file must be the
// user's and writable by no one else.
TEST_F(WithTest, ManagedToolsOthersCouldReplaceAreRefused) {
  namespace fs = std::filesystem;
  const std::string dir = world.configDir() + "/tools";
  const std::string gh = dir + "/gh";
  // An empty refusal marks the one accepted setup. In the others either the directory or the file
  // breaks the rule, so a failure points at one check: 0777 and 0770 give away the directory, 0757
  // the file through its write bit for others, and uid 4242 the file's ownership.
  struct Case {
    fs::perms dirMode, fileMode;
    uid_t owner;          // of the tool file; 0 = ours
    std::string refusal;  // empty: the managed gh runs
  } cases[] = {
      {fs::perms(0700), fs::perms(0755), 0, ""},
      {fs::perms(0777), fs::perms(0755), 0,
       "refusing the managed tools directory " + dir +
           ": it is writable by group or others (mode 0777). Run: chmod go-w " + dir},
      {fs::perms(0770), fs::perms(0755), 0, "writable by group or others (mode 0770)"},
      {fs::perms(0755), fs::perms(0757), 0,
       "refusing the managed tool " + gh +
           ": it is writable by group or others (mode 0757). Run: chmod go-w " + gh},
      {fs::perms(0755), fs::perms(0755), 4242,
       "refusing the managed tool " + gh + ": it is owned by uid 4242, not by you"},
  };
  for (const auto& c : cases) {
    if (c.owner != 0 && ::geteuid() != 0) continue;  // only root can give a file away
    // Starts from nothing for each case, so modes and owners from the previous one do not carry
    // over.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // A copy rather than a symlink: chmod and chown follow links and would alter the shared fake.
    fs::copy_file(fakePath("fake-gh"), gh);
    // Set explicitly because the umask trims the mode at creation; under umask 022 a directory
    // asked for as 0777 would end up 0755 and pass.
    fs::permissions(dir, c.dirMode);
    fs::permissions(gh, c.fileMode);
    if (c.owner != 0) {
      ASSERT_EQ(::chown(gh.c_str(), c.owner, ::getegid()), 0);
    }
    // The log grows across runs, so it is removed to make the counts below apply to this case.
    std::filesystem::remove(world.logPath());
    auto run = world.eqo({"with", "github:me", "--", "gh", "pr", "list"});
    if (c.refusal.empty()) {
      EXPECT_EQ(run.status, 0) << run.err;
      // Token lookup plus the command. The lookup's argv[0] is a full path, which shows that the
      // managed copy was used and not the gh on PATH.
      ASSERT_EQ(world.log().size(), 2u);
      EXPECT_EQ(world.log()[0]["argv"][0], gh);
      continue;
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr(c.refusal));
    // Cut off after "tool" so that it fits both the directory message ("tools directory") and the
    // file message.
    EXPECT_THAT(run.err, ::testing::StartsWith("eqo with github:me: refusing the managed tool"));
    EXPECT_TRUE(world.log().empty()) << "nothing may run from there, and nothing else instead";
  }
}

}  // namespace
}  // namespace eqo::testing
