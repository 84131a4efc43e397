/*
 * Exercises loading, saving and looking up the YAML configuration on real files in temporary
 * directories. The file tests follow a configuration through save() and load() and check
 * permissions, layout, odd YAML and what a failure leaves behind; serialize() gives the same text
 * without a file. The lookup tests work on a Config in memory and fix the names and the order
 * under which entries are found.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "support/temp_dir.hpp"

namespace eqo::config {
namespace {

using eqo::testing::modeOf;
using eqo::testing::TempDir;

TEST(ConfigFile, MissingFileIsNotConfigured) {
  TempDir dir;
  auto loaded = load(dir.file("eqo/config.yaml"));
  ASSERT_FALSE(loaded);
  // A missing file has its own error kind, so callers can tell it from a file that cannot be read
  // as YAML.
  EXPECT_TRUE(loaded.error().is(kErrNotConfigured));
  EXPECT_EQ(loaded.error().message(), "config: not configured (run `eqo setup`)");
}

TEST(ConfigFile, FirstSaveCreatesPrivateDirectoryAndFile) {
  TempDir dir;
  std::string path = dir.file("a/eqo/config.yaml");
  Config config;
  // The four values are client id, client secret, project id and tenant, in that order; the other
  // tests fill them the same way.
  config.setProvider("google", "work", {"id", "secret", "proj", ""});
  ASSERT_TRUE(save(config, path));
  EXPECT_EQ(modeOf(dir.file("a/eqo")), 0700);
  EXPECT_EQ(modeOf(path), 0600);
  auto loaded = load(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->getProvider("google", "work")->clientSecret, "secret");
}

TEST(ConfigFile, SaveTightensAnExistingDirectoryAndIgnoresUmask) {
  TempDir dir;
  std::string eqoDir = dir.file("eqo");
  // The umask may remove bits from the mode given to mkdir, so chmod sets it exactly. Otherwise
  // the directory might already be private and the test would prove nothing.
  ASSERT_EQ(::mkdir(eqoDir.c_str(), 0755), 0);
  ::chmod(eqoDir.c_str(), 0755);
  // With no umask, nothing trims the mode of a new file, so 0600 can only come from save() itself.
  mode_t old = ::umask(0);
  // The result is kept and checked later, because a failing ASSERT leaves the test at once and
  // would skip restoring the umask for the whole process.
  auto saved = save(Config{}, eqoDir + "/config.yaml");
  ::umask(old);
  ASSERT_TRUE(saved);
  EXPECT_EQ(modeOf(eqoDir), 0700);
  EXPECT_EQ(modeOf(eqoDir + "/config.yaml"), 0600);
}

// Entries are added in another order than they are written. Sections have a fixed order, labels
// are sorted by bytes, so "Work" comes before "personal", and empty values are left out.
TEST(ConfigFile, WritesSectionsInOrderWithFourSpaceIndentAndSortedLabels) {
  Config config;
  config.setIdentity("github", "me", {"", "octocat"});
  config.setProvider("microsoft", "corp", {"cid", "", "", "contoso.com"});
  config.setProvider("google", "personal", {"g2", "", "", ""});
  config.setProvider("google", "Work", {"g1", "", "", ""});
  config.setIdentity("whatsapp", "biz", {"biz-account", ""});
  EXPECT_EQ(serialize(config).value(),
            "google:\n"
            "    Work:\n"
            "        client_id: g1\n"
            "    personal:\n"
            "        client_id: g2\n"
            "microsoft:\n"
            "    corp:\n"
            "        client_id: cid\n"
            "        tenant: contoso.com\n"
            "whatsapp:\n"
            "    biz:\n"
            "        account: biz-account\n"
            "github:\n"
            "    me:\n"
            "        login: octocat\n");
}

TEST(ConfigFile, BrowserSectionSurvivesASave) {
  TempDir dir;
  std::string path = dir.file("config.yaml");
  dir.write("config.yaml",
            "browser:\n  profile: \"3\"\n  flags: [--incognito, -x]\n  nested: {on: yes, n: 4}\n"
            "  note: \"a: b\"\n");
  auto loaded = load(path);
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_TRUE(save(*loaded, path));
  auto reloaded = load(path);
  ASSERT_TRUE(reloaded);
  const YAML::Node& browser = reloaded->browser;
  // yaml-cpp gives quoted scalars the tag "!". If the quotes were lost on saving, the profile
  // would come back as the plain number 3.
  EXPECT_EQ(browser["profile"].Tag(), "!");  // still a quoted string
  EXPECT_EQ(browser["profile"].Scalar(), "3");
  EXPECT_EQ(browser["flags"][0].Scalar(), "--incognito");
  EXPECT_EQ(browser["nested"]["on"].as<bool>(), true);
  EXPECT_EQ(browser["nested"]["n"].as<int>(), 4);
  EXPECT_EQ(browser["note"].Scalar(), "a: b");
}

// The browser section is copied and written back whole: aliases that would
// make that endless or explode are refused when reading, never followed.
TEST(ConfigFile, HostileAliasesInTheBrowserSectionAreParseErrors) {
  // Each level names the one before it ten times: l0 holds 10 items, l1 stands for 100, and l8 for
  // 1000000000, all from a file of nine short lists.
  std::string bomb = "browser:\n    l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 9; ++i) {
    std::string list = fmt::format("*l{}", i - 1);
    for (int j = 1; j < 10; ++j) list += fmt::format(", *l{}", i - 1);
    bomb += fmt::format("    l{}: &l{} [{}]\n", i, i, list);
  }
  struct Case {
    std::string name;
    std::string yaml;
    std::string reason;
  } cases[] = {
      {"itself", "browser: &a\n    x: *a\n", "an alias refers to a node that contains it"},
      {"through a list", "browser:\n    a: &a\n        - [1, *a]\n",
       "an alias refers to a node that contains it"},
      {"the whole file", "&r\nbrowser: *r\n", "an alias refers to a node that contains it"},
      {"a bomb", bomb, "aliases expand to more than 100000 nodes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("config.yaml", c.yaml);
    auto loaded = load(dir.file("config.yaml"));
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(),
              "config: parse " + dir.file("config.yaml") + ": browser: " + c.reason);
  }
  TempDir dir;
  // Sharing a node is allowed as long as it stays small and has no loop. On saving, the alias
  // becomes a second full copy.
  dir.write("config.yaml", "browser:\n    base: &b {flag: on}\n    copy: *b\n");
  auto shared = load(dir.file("config.yaml"));
  ASSERT_TRUE(shared) << shared.error().message();
  EXPECT_EQ(serialize(*shared).value(),
            "browser:\n    base:\n        flag: on\n    copy:\n        flag: on\n");
}

TEST(ConfigFile, UnknownKeysAreIgnoredAndEmptyFileIsEmpty) {
  TempDir dir;
  dir.write("empty.yaml", "");
  ASSERT_TRUE(load(dir.file("empty.yaml")));
  dir.write("config.yaml", "future: 1\ngoogle:\n  work:\n    client_id: x\n    colour: red\n");
  auto loaded = load(dir.file("config.yaml"));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->getProvider("google", "work")->clientId, "x");
}

TEST(ConfigFile, ReadsEntriesAsYamlDefinesThem) {
  struct Case {
    const char* yaml;
    ProviderConfig work;
  } cases[] = {
      // Unquoted null words are no value; quoted ones are text.
      {"google:\n  work:\n    client_id: ~\n    client_secret: null\n    tenant: 'null'\n",
       {"", "", "", "null"}},
      {"google:\n  work:\n    client_id: \"123\"\n    project_id: |\n      p\n",
       {"123", "", "p\n", ""}},
      // Aliases are followed.
      {"base: &c\n  client_id: shared\ngoogle:\n  work: *c\n", {"shared", "", "", ""}},
      // A label given twice counts the last time, a key given twice the first.
      {"google:\n  work: {client_id: a}\n  work: {client_id: b, client_id: c}\n",
       {"b", "", "", ""}},
      // A label whose entry is not a mapping has no settings.
      {"google:\n  work: oops\n", {}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("config.yaml", c.yaml);
    auto loaded = load(dir.file("config.yaml"));
    ASSERT_TRUE(loaded) << c.yaml << loaded.error().message();
    // The lookup result equals a ProviderConfig only if it holds one. The last row therefore shows
    // that the label exists with empty settings, not that it is missing.
    EXPECT_EQ(loaded->getProvider("google", "work"), c.work) << c.yaml;
  }
}

TEST(ConfigFile, SyntaxErrorNamesTheFile) {
  TempDir dir;
  dir.write("config.yaml", "google: [unclosed\n");
  auto loaded = load(dir.file("config.yaml"));
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(
      loaded.error().message().starts_with("config: parse " + dir.file("config.yaml") + ": "))
      << loaded.error().message();
}

TEST(ConfigFile, FailedSaveLeavesPreviousFileAndNoTemporary) {
  TempDir dir;
  std::string path = dir.file("config.yaml");
  dir.write("config.yaml", "google:\n  a:\n    client_id: old\n");
  // The temporary file is named after the target and the process id, for example
  // config.yaml.1234.tmp. A directory of that name makes creating it fail, and since save() runs
  // in this process, the id matches.
  ASSERT_EQ(::mkdir((path + "." + std::to_string(::getpid()) + ".tmp").c_str(), 0700), 0);
  auto saved = save(Config{}, path);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().message().starts_with("config: create temp: "))
      << saved.error().message();
  // The old text is still there because new content goes to the temporary file first, and that
  // step already failed.
  EXPECT_EQ(dir.read("config.yaml"), "google:\n  a:\n    client_id: old\n");
}

TEST(ConfigLookups, MicrosoftAnsweredByBothNames) {
  Config config;
  config.setProvider("microsoft", "corp", {"cid", "", "", ""});
  EXPECT_EQ(config.getProvider("ms", "corp"), config.getProvider("microsoft", "corp"));
  EXPECT_TRUE(config.getProvider("ms", "corp"));
  // github holds identities, not OAuth clients, so setting a provider under that name changes
  // nothing.
  config.setProvider("github", "x", {"id", "", "", ""});
  EXPECT_TRUE(config.github.empty());
  EXPECT_FALSE(config.getProvider("whatsapp", "corp"));
}

TEST(ConfigLookups, LabelsInByteOrder) {
  Config config;
  for (const char* label : {"personal", "a9", "Work", "a10"})
    config.setProvider("google", label, {});
  // Comparing bytes puts capitals before small letters and "a10" before "a9", because "1" sorts
  // before "9".
  EXPECT_EQ(config.labels("google"), (std::vector<std::string>{"Work", "a10", "a9", "personal"}));
  // anyLabel() gives the first label in that order, and an empty string when the section has none.
  EXPECT_EQ(config.anyLabel("google"), "Work");
  EXPECT_EQ(config.anyLabel("ms"), "");
  EXPECT_TRUE(config.labels("github").empty());
}

}  // namespace
}  // namespace eqo::config
