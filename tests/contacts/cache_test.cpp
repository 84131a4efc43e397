// The contact cache in-process: merging observations, resolving names,
// addresses and numbers, the file it keeps, and the seed exports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "contacts/cache.hpp"
#include "contacts/seed.hpp"
#include "support/temp_dir.hpp"
#include "util/rfc3339.hpp"

namespace eqo::contacts {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

WA chat(const std::string& handle, const std::string& jid, bool group = false) {
  return WA{handle, jid, group};
}

// Flattens each match to name=score, so that one ElementsAre checks ranking and score together.
std::vector<std::string> names(const std::vector<Match>& matches) {
  std::vector<std::string> out;
  for (const auto& m : matches) out.push_back(m.contact.name + "=" + std::to_string(m.score));
  return out;
}

TEST(CacheAddTest, MergesObservationsPerPerson) {
  Cache cache;
  // A name that looks like a number and a blank name are both refused. Neither this address nor
  // the next one turns up in the single contact checked at the end.
  cache.add({.name = "+49 170 1234", .email = "num@example.com", .source = "seed"});
  cache.add({.name = "", .email = "blank@example.com", .source = "seed"});
  // Outer blanks are trimmed and inner runs become one space, giving "Anna Smith".
  cache.add({.name = "  Anna \t Smith ",
             .wa = chat("whatsapp:biz", "491701@s.whatsapp.net"),
             .source = "seed"});
  // The name differs but the jid is known, so this joins the same person. The first name stays,
  // and the second handle is kept as a further entry for the same jid.
  cache.add({.name = "Anna S.",
             .wa = chat("whatsapp:ops", "491701@s.whatsapp.net"),
             .source = "whatsapp:ops"});
  // An exact repeat must add neither an entry nor a source.
  cache.add({.name = "Anna S.",
             .wa = chat("whatsapp:ops", "491701@s.whatsapp.net"),
             .source = "whatsapp:ops"});
  // Joins by name, ignoring case; the address is stored trimmed and in lower case.
  cache.add({.name = "anna smith", .email = " Anna@Example.COM ", .source = "google:work"});
  // Joins by the address learned one step earlier, although the name is a different one. These
  // steps depend on their order: without the previous add this would start a second person.
  cache.add(
      {.name = "Someone Else", .email = "anna@example.com", .teams = "ms-1", .source = "ms:corp"});

  ASSERT_EQ(cache.contacts().size(), 1u);
  const Contact& anna = cache.contacts()[0];
  EXPECT_EQ(anna.name, "Anna Smith");
  EXPECT_THAT(anna.whatsapp, ElementsAre(chat("whatsapp:biz", "491701@s.whatsapp.net"),
                                         chat("whatsapp:ops", "491701@s.whatsapp.net")));
  EXPECT_THAT(anna.emails, ElementsAre("anna@example.com"));
  EXPECT_THAT(anna.teams, ElementsAre("ms-1"));
  EXPECT_THAT(anna.sources, ElementsAre("seed", "whatsapp:ops", "google:work", "ms:corp"));
}

TEST(CacheResolveTest, RanksByHowWellTheQueryMatches) {
  Cache cache;
  cache.add({.name = "Joanne", .email = "jo@example.com", .source = "seed"});
  cache.add({.name = "Anna Smith", .source = "seed"});
  cache.add({.name = "Ann", .source = "seed"});
  // Both observations carry the same name, so they make one contact with two sources.
  cache.add({.name = "Annette Berg", .email = "ab@example.com", .source = "google:work"});
  cache.add({.name = "Annette Berg", .teams = "t", .source = "ms:corp"});

  // An exact name scores 3, the beginning of a word 2, and a hit inside a word 1, as in Jo-ann-e.
  // At equal score Annette Berg precedes Anna Smith, though she was added later and sorts after
  // her by name; she is the one seen by two sources.
  EXPECT_THAT(names(cache.resolve("ann")),
              ElementsAre("Ann=3", "Annette Berg=2", "Anna Smith=2", "Joanne=1"));
  // Words match in either order and in any case, but this is not the exact name, so it scores 2
  // and not 3.
  EXPECT_THAT(names(cache.resolve("  SMITH  anna ")), ElementsAre("Anna Smith=2"));
  // A complete address counts as exact; a part of one, as in the next check, scores 1.
  EXPECT_THAT(names(cache.resolve("JO@example.com")), ElementsAre("Joanne=3"));
  EXPECT_THAT(names(cache.resolve("example.com")), ElementsAre("Annette Berg=1", "Joanne=1"));
  // Two letters never match through an address.
  EXPECT_TRUE(cache.resolve("ab").empty());
  EXPECT_TRUE(cache.resolve(" \t ").empty());
}

TEST(CacheResolveTest, NumbersMatchWhatsAppIds) {
  Cache cache;
  cache.add(
      {.name = "Bob", .wa = chat("whatsapp:biz", "4917012345@s.whatsapp.net"), .source = "seed"});
  cache.add({.name = "Bobby 4917", .source = "seed"});
  // Plus sign and spaces are dropped, leaving 49170123, the first eight digits of 4917012345. A
  // match on the number scores 3, like an exact name.
  EXPECT_THAT(names(cache.resolve("+49 170 123")), ElementsAre("Bob=3"));
  EXPECT_TRUE(cache.resolve("+49-170-123").empty());  // number-like, but dashes stay in
  EXPECT_TRUE(cache.resolve("49170").empty());        // fewer than six digits
  // Four digits are too few for an id, so this matches through the word in Bobby's name and leaves
  // Bob out.
  EXPECT_THAT(names(cache.resolve("4917")), ElementsAre("Bobby 4917=2"));
}

TEST(CacheFileTest, SavesSortedWithKeysInOrderAndLoadsBack) {
  testing::TempDir dir;
  const std::string path = dir.file("sub/contacts.json");
  Cache cache;
  cache.add({.name = "zed", .email = "z@example.com", .source = "google:work"});
  cache.add({.name = "Ada <&>",
             .wa = chat("whatsapp:biz", "1@g.us", true),
             .teams = "t1",
             .source = "whatsapp:biz"});
  // The quarter second shows that fractions survive both writing and loading.
  auto now = parseRFC3339("2026-03-04T05:06:07.25Z");
  ASSERT_TRUE(cache.save(path, *now));

  EXPECT_EQ(testing::TempDir::readFile(path),
            R"({
  "updated": "2026-03-04T05:06:07.25Z",
  "contacts": [
    {
      "name": "Ada \u003c\u0026\u003e",
      "whatsapp": [
        {
          "handle": "whatsapp:biz",
          "jid": "1@g.us",
          "group": true
        }
      ],
      "teams": [
        "t1"
      ],
      "sources": [
        "whatsapp:biz"
      ]
    },
    {
      "name": "zed",
      "emails": [
        "z@example.com"
      ],
      "sources": [
        "google:work"
      ]
    }
  ]
}
)");
  EXPECT_EQ(testing::modeOf(path), 0600);
  EXPECT_EQ(testing::modeOf(dir.file("sub")), 0700);

  auto loaded = Cache::load(path);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->updated(), *now);
  // Comparing the serialized text covers all fields of all contacts at once.
  EXPECT_EQ(loaded->toText(), cache.toText());
  // The index is rebuilt: a new observation of a known id joins its person.
  loaded->add({.name = "Other", .wa = chat("whatsapp:ops", "1@g.us"), .source = "whatsapp:ops"});
  EXPECT_EQ(loaded->contacts().size(), 2u);
}

TEST(CacheFileTest, MissingIsEmptyAndDamagedIsAnError) {
  testing::TempDir dir;
  auto missing = Cache::load(dir.file("none.json"));
  // No file is an ordinary first start and gives an empty cache, but a file that can't be
  // understood must not pass for one.
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  // In turn: cut-off JSON, a list at the top, contacts that is no list, a time that can't be
  // parsed, a name that is no string, and bytes that are not UTF-8.
  for (const char* damaged :
       {"{\"contacts\": [", "[1, 2]", "{\"contacts\": {}}", "{\"updated\": \"yesterday\"}",
        "{\"contacts\": [{\"name\": 7}]}", "\xff\xfe{"}) {
    dir.write("bad.json", damaged);
    auto loaded = Cache::load(dir.file("bad.json"));
    EXPECT_FALSE(loaded) << damaged;
    // EXPECT_FALSE lets the test go on, so error() is read only when load really failed.
    if (!loaded) {
      EXPECT_THAT(loaded.error().message(), HasSubstr(dir.file("bad.json")));
    }
  }
}

TEST(CacheFileTest, FreshOnlyWhenSavedOnTodaysLocalDate) {
  const char* zone = std::getenv("TZ");
  // Copied before setenv, which may invalidate what getenv returned. Afterwards zone serves just
  // to tell an unset variable from an empty one.
  std::string saved = zone == nullptr ? "" : zone;
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  testing::TempDir dir;
  const std::string path = dir.file("contacts.json");
  Cache cache;
  cache.add({.name = "Ann", .source = "seed"});
  auto lateEvening = *parseRFC3339("2026-03-04T23:55:00Z");
  ASSERT_TRUE(cache.save(path, lateEvening));
  // Both times are passed in, so the result does not hang on when the test runs. With UTC as local
  // zone, 23:59 is still 4 March and 00:01 is the next day, so six minutes are enough to make the
  // cache stale.
  EXPECT_TRUE(freshToday(path, lateEvening + std::chrono::minutes(4)));
  EXPECT_FALSE(freshToday(path, lateEvening + std::chrono::minutes(6)));
  EXPECT_FALSE(freshToday(dir.file("missing.json"), lateEvening));
  if (zone == nullptr) {
    ::unsetenv("TZ");
  } else {
    ::setenv("TZ", saved.c_str(), 1);
  }
  ::tzset();
}

// One export text and what reading it must give. rows is the number of entries handed over, and
// error says whether reading stopped early.
struct SeedCase {
  const char* what;
  std::string text;
  std::vector<std::string> added;  // name|jid|group
  std::size_t rows;
  bool error = false;
};

TEST(SeedTest, ReadsChatExports) {
  // One character over the limit, the shortest line that is refused.
  const std::string longLine(kMaxSeedLine + 1, 'x');
  const std::vector<SeedCase> cases = {
      {"kind column and header",
       "KIND\tNAME\tJID\ndm\tAnna  Smith\t4917@s.whatsapp.net\ngroup\tFamily\t1203@g.us\n",
       {"Anna Smith|4917@s.whatsapp.net|0", "Family|1203@g.us|1"},
       2},
      {"phone column dropped",
       "NAME PHONE JID\r\nBob Stone\t+4955501\t4955501@s.whatsapp.net\r\n",
       {"Bob Stone|4955501@s.whatsapp.net|0"},
       1},
      {"header only skipped on the first line",
       "dm\tAnn\t1@lid\nKIND\tx\t2@lid\n",
       {"Ann|1@lid|0", "KIND x|2@lid|0"},
       2},
      {"number-like names and lines without an id skipped",
       "+49 170\t49170@s.whatsapp.net\nno id here\nZoe\t5@s.whatsapp.netx\n\n",
       {},
       0},
      {"other encodings pass through as bytes",
       "dm\tJos\xe9\t77@s.whatsapp.net\n\xff\xfe\x00K\x00",
       {"Jos\xe9|77@s.whatsapp.net|0"},
       1},
      {"an over-long line ends the file",
       "dm\tAnn\t1@lid\n" + longLine + "\ndm\tBea\t2@lid\n",
       {"Ann|1@lid|0"},
       1,
       true},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    std::vector<std::string> added;
    // Entries reach the callback while the text is being read. In the over-long case Ann has
    // therefore been delivered before the error, while Bea, after the long line, never arrives; a
    // caller gets a partial result together with the error.
    SeedRead read = readSeedTSV(in, "whatsapp:biz", "seed", [&](const Entry& e) {
      EXPECT_EQ(e.wa->handle, "whatsapp:biz");
      EXPECT_EQ(e.source, "seed");
      added.push_back(e.name + "|" + e.wa->jid + "|" + (e.wa->group ? "1" : "0"));
    });
    EXPECT_EQ(added, c.added) << c.what;
    EXPECT_EQ(read.rows, c.rows) << c.what;
    EXPECT_EQ(read.error.has_value(), c.error) << c.what;
  }
}

TEST(SeedTest, FindsExportFilesByName) {
  testing::TempDir dir;
  // Two of these names count. The others fail on an upper-case letter, an empty label, a missing
  // prefix and a wrong ending.
  for (const char* name : {"whatsapp-ops.tsv", "whatsapp-biz-chats.tsv", "whatsapp-Biz.tsv",
                           "whatsapp-.tsv", "notes.tsv", "whatsapp-a_1-chats.tsv.bak"}) {
    dir.write(name, "");
  }
  std::vector<std::string> found;
  for (const auto& file : seedFiles(dir.path())) found.push_back(file.name + " " + file.handle);
  // An optional "-chats" is not part of the handle, and the files come sorted by name, not in the
  // order they were created.
  EXPECT_THAT(found,
              ElementsAre("whatsapp-biz-chats.tsv whatsapp:biz", "whatsapp-ops.tsv whatsapp:ops"));
  // A directory that does not exist means no exports, not an error.
  EXPECT_TRUE(seedFiles(dir.file("missing")).empty());
}

}  // namespace
}  // namespace eqo::contacts
