/*
 * Takes a bundle through its whole life in one process: collect gathers it from a store, a config
 * and a contacts file, filter narrows it in place, seal and open turn it into encrypted bytes and
 * back, and apply merges it into another store, config and contacts file. Many cases start from
 * sampleBundle(), whose fixed clock and derived token texts make separate calls compare equal, so
 * a test can rebuild the expected value instead of keeping it. The merge tests share a fixture
 * whose store and config keep their state between merges of one test, so a second merge sees what
 * the first one left.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "crypto/aead.hpp"
#include "crypto/pbkdf2.hpp"
#include "support/memory_store.hpp"
#include "support/temp_dir.hpp"
#include "transfer/collect.hpp"
#include "transfer/filter.hpp"
#include "transfer/merge.hpp"
#include "transfer/seal.hpp"

namespace eqo::transfer {
namespace {

using testing::MemoryStore;
using testing::TempDir;

class FixedClock final : public Clock {
 public:
  // 1,800,000,000 seconds after the epoch is 2027-01-15T08:00:00Z, the text the payload test
  // expects for `created`.
  TimePoint now() const override { return TimePoint(std::chrono::seconds(1'800'000'000)); }
};

// Tokens are built from the handle, so a test can tell whose token it holds: provider "ms" and
// label "corp" give the refresh token "rt-ms:corp".
vault::TokenRecord record(std::string provider, std::string label, std::string subject) {
  vault::TokenRecord r;
  r.provider = std::move(provider);
  r.label = std::move(label);
  // Provider and label must be set before this, since handleString() reads them; the two tokens
  // below in turn need the handle.
  r.handle = r.handleString();
  r.subject = std::move(subject);
  r.refreshToken = "rt-" + r.handle;
  r.accessToken = "at-" + r.handle;
  r.scopes = {"openid", "email"};
  return r;
}

// Puts google:work before google:home on purpose for later checks: filter has to keep this order,
// and the store failure test relies on google:work being merged first.
Bundle sampleBundle() {
  Bundle b;
  b.created = FixedClock().now();
  b.fromHost = "laptop";
  b.records = {record("google", "work", "a@example.com"), record("google", "home", "b@example.com"),
               record("ms", "corp", "c@contoso.example")};
  // The values are positional: client id, client secret, project id, tenant. For GitHub they are
  // account, then login.
  b.google = {{"work", {"gid", "gsecret", "proj", ""}}, {"home", {"hid", "hsecret", "", ""}}};
  b.microsoft = {{"corp", {"mid", "", "", "contoso.example"}}};
  b.github = {{"me", {"", "octocat"}}};
  b.contacts = Json{{"updated", "2027-01-01T00:00:00Z"}, {"contacts", Json::array()}};
  return b;
}

// The fixed KDF makes every seal cost a fraction of a second: share one.
const std::string& sealedSample() {
  // Built on the first call and kept for the rest of the process, so a test that wants other bytes
  // has to change a copy.
  static const std::string sealed = *seal(sampleBundle(), "correct horse");
  return sealed;
}

TEST(SealTest, RoundTripKeepsEveryPart) {
  auto opened = open(sealedSample(), "correct horse");
  ASSERT_TRUE(opened) << opened.error().message();
  // The JSON comparison covers what toJson writes; the records are then compared once more with
  // their own equality.
  EXPECT_EQ(toJson(*opened), toJson(sampleBundle()));
  EXPECT_EQ(opened->records, sampleBundle().records);
}

// Takes the bundle apart with the crypto primitives instead of open(), so a layout change made in
// both seal and open still fails here. The magic fills bytes 0 to 10, the salt 11 to 26, the nonce
// 27 to 38, and ciphertext with its tag starts at 39.
TEST(SealTest, LayoutIsMagicSaltNonceCiphertextAndTag) {
  const std::string& sealed = sealedSample();
  ASSERT_EQ(sealed.substr(0, 11), "EQOBUNDLE1\n");
  std::string salt = sealed.substr(11, 16);
  std::string nonce = sealed.substr(27, 12);
  // Salt, iteration count and key length all have to match what seal used; any other value derives
  // a different key and the decryption below fails.
  auto key = crypto::pbkdf2Sha256("correct horse", salt, 600'000, 32);
  ASSERT_TRUE(key);
  auto cipher = crypto::AesGcm::create(*key);
  // The magic is also the associated data, so it is authenticated although it is stored in the
  // clear.
  auto plain = cipher->open(nonce, sealed.substr(39), "EQOBUNDLE1\n");
  ASSERT_TRUE(plain);
  EXPECT_EQ(Json::parse(*plain), toJson(sampleBundle()));
  EXPECT_EQ(plain->find('\n'), std::string::npos) << "compact JSON";
}

TEST(SealTest, SealingTwiceGivesDifferentBytes) {
  auto again = seal(sampleBundle(), "correct horse");
  ASSERT_TRUE(again);
  EXPECT_NE(*again, sealedSample());
  // 28 bytes from offset 11 are the 16 of salt and the 12 of nonce, so the difference must show
  // there and not just in the ciphertext.
  EXPECT_NE(again->substr(11, 28), sealedSample().substr(11, 28));
}

TEST(SealTest, EmptyPassphraseIsRefused) {
  auto sealed = seal(sampleBundle(), "");
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error().message(), "empty passphrase");
}

// Walks the length checks at their edges. Ten bytes cannot hold the 11-byte magic; 54 is one short
// of magic, salt, nonce and tag (11 + 16 + 12 + 16 = 55); 55 has room for an empty ciphertext and
// so gets as far as authentication, which fails. The foreign input is 104 bytes long, so it is the
// magic that rejects it, not its length.
TEST(OpenTest, BadInputsGiveTheirMessages) {
  const std::string& good = sealedSample();
  std::string exactMinimum = good.substr(0, 55);
  struct Case {
    const char* name;
    std::string bytes;
    std::string passphrase;
    std::string message;
  } cases[] = {
      {"empty", "", "correct horse", "not an eqo bundle"},
      {"ten bytes", good.substr(0, 10), "correct horse", "not an eqo bundle"},
      {"foreign", "PK\x03\x04" + std::string(100, 'x'), "correct horse", "not an eqo bundle"},
      {"54 bytes", good.substr(0, 54), "correct horse", "bundle is truncated"},
      {"55 bytes", exactMinimum, "correct horse", "wrong passphrase, or the bundle was modified"},
      {"cut short", good.substr(0, good.size() - 1), "correct horse",
       "wrong passphrase, or the bundle was modified"},
      {"wrong passphrase", good, "correct horsf", "wrong passphrase, or the bundle was modified"},
  };
  // A wrong passphrase and changed bytes share one message, because a failed authentication tag
  // cannot tell them apart.
  for (const auto& c : cases) {
    auto opened = open(c.bytes, c.passphrase);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error().message(), c.message) << c.name;
  }
}

TEST(OpenTest, AnyFlippedByteIsCaught) {
  const std::string& good = sealedSample();
  // One position in each region: magic, salt, nonce, ciphertext, tag.
  for (std::size_t at : {std::size_t{3}, std::size_t{11}, std::size_t{26}, std::size_t{27},
                         std::size_t{38}, std::size_t{39}, good.size() / 2, good.size() - 1}) {
    std::string bad = good;
    // XOR with 1 flips the lowest bit, so the byte differs whatever its value was; a fixed
    // replacement could happen to equal it.
    bad[at] = static_cast<char>(bad[at] ^ 0x01);
    auto opened = open(bad, "correct horse");
    // Salt and nonce are not secret, yet a flip there must fail too: it changes the derived key or
    // the nonce, and the tag no longer fits. A flip below offset 11 fails earlier, at the magic,
    // with the other message.
    ASSERT_FALSE(opened) << at;
    EXPECT_EQ(opened.error().message(),
              at < 11 ? "not an eqo bundle" : "wrong passphrase, or the bundle was modified")
        << at;
  }
}

// Seals an arbitrary payload the way a (forged) bundle would be.
std::string sealPayload(const std::string& payload, const std::string& passphrase) {
  // The lengths matter, not the contents: 16 and 12 bytes put the ciphertext at offset 39, where
  // open() looks for it.
  std::string salt(16, 's');
  std::string nonce(12, 'n');
  auto key = crypto::pbkdf2Sha256(passphrase, salt, 600'000, 32);
  auto cipher = crypto::AesGcm::create(*key);
  // The magic goes in twice, as the leading bytes and as associated data; without the second,
  // open() would report a modified bundle and the payload checks would not be reached.
  return std::string(kBundleMagic) + salt + nonce + *cipher->seal(nonce, payload, kBundleMagic);
}

// These payloads decrypt correctly, so each message comes from the checks made on the plaintext.
// The one holding just version 0 also shows that the version is judged before the absent records
// are noticed.
TEST(OpenTest, ForgedPayloadsAreRefused) {
  Json v2 = toJson(sampleBundle());
  v2["version"] = 2;
  Json badRecords = toJson(sampleBundle());
  badRecords["records"] = "nope";
  Json badHandle = toJson(sampleBundle());
  // A label that looks like a path must fail as a malformed handle: the first record then reads
  // "google:../../x".
  badHandle["records"][0]["label"] = "../../x";
  struct Case {
    std::string payload;
    std::string message;
  } cases[] = {
      {v2.dump(), "bundle version 2 is not supported by this eqo; upgrade it"},
      {R"({"version":0})", "bundle version 0 is not supported by this eqo; upgrade it"},
      {"not json at all", "bundle payload: invalid JSON"},
      {badRecords.dump(), "bundle payload: records: not a list"},
      {badHandle.dump(), "bundle payload: handle \"" +
                             badHandle["records"][0]["provider"].get<std::string>() +
                             ":../../x\" is not of the form provider:label"},
  };
  for (const auto& c : cases) {
    auto opened = open(sealPayload(c.payload, "pw"), "pw");
    ASSERT_FALSE(opened) << c.payload;
    EXPECT_EQ(opened.error().message(), c.message);
  }
}

TEST(PayloadTest, ConfigEntriesUseTheirFieldNamesAndEmptyPartsAreLeftOut) {
  Json full = toJson(sampleBundle());
  // The extra parentheses keep the macro from splitting the braces at their commas. An entry that
  // is present writes all its fields, even the empty ones.
  EXPECT_EQ(
      full["google"]["home"],
      (Json{{"ClientID", "hid"}, {"ClientSecret", "hsecret"}, {"ProjectID", ""}, {"Tenant", ""}}));
  EXPECT_EQ(full["github"]["me"], (Json{{"Account", ""}, {"Login", "octocat"}}));
  EXPECT_EQ(full["created"], "2027-01-15T08:00:00Z");

  // A default bundle leaves out its empty config parts and contacts, but `records` stays as an
  // empty list.
  Bundle bare;
  Json empty = toJson(bare);
  for (const char* key : {"google", "microsoft", "github", "contacts"}) {
    EXPECT_FALSE(empty.contains(key)) << key;
  }
  EXPECT_EQ(empty["records"], Json::array());
}

TEST(CollectTest, TakesStoreConfigAndReadableContacts) {
  TempDir dir;
  MemoryStore store;
  auto r = record("google", "work", "a@example.com");
  ASSERT_TRUE(store.put(Context::background(), r));
  config::Config config;
  config.google["work"] = {"gid", "", "", ""};
  // Set so that the check for an absent "whatsapp" key below has something that could have leaked
  // into the bundle.
  config.whatsapp["biz"] = {"personal", ""};
  config.github["me"] = {"", "octocat"};
  FixedClock clock;

  dir.write("contacts.json", R"({"updated": "2027-01-01T00:00:00Z", "contacts": []})");
  auto bundle =
      collect(Context::background(), {store, &config, dir.file("contacts.json"), clock, "host-a"});
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->records.size(), 1u);
  EXPECT_EQ(bundle->fromHost, "host-a");
  EXPECT_EQ(bundle->created, clock.now());
  EXPECT_EQ(bundle->github.at("me").login, "octocat");
  ASSERT_TRUE(bundle->contacts);
  EXPECT_FALSE(toJson(*bundle).contains("whatsapp"));

  // Contacts that do not parse are dropped without failing the collection, and a null config gives
  // empty client maps.
  dir.write("contacts.json", "{broken");
  bundle = collect(Context::background(), {store, nullptr, dir.file("contacts.json"), clock, ""});
  ASSERT_TRUE(bundle);
  EXPECT_FALSE(bundle->contacts);
  EXPECT_TRUE(bundle->google.empty());

  // An unreadable store does fail the collection, as a bundle without its logins would look
  // complete.
  store.failList = true;
  bundle = collect(Context::background(), {store, &config, "", clock, ""});
  ASSERT_FALSE(bundle);
  EXPECT_EQ(bundle.error().message(), "store list: disk on fire");
}

TEST(FilterTest, OnlyKeepsTheNamedLoginAndItsClientSettings) {
  Bundle b = sampleBundle();
  // The spaces around the name show that entries are trimmed. Naming logins also drops GitHub
  // bindings, contacts and the client settings of every login not named.
  auto kept = filter(b, {.only = {" google:work "}});
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, std::vector<std::string>{"google:work"});
  ASSERT_EQ(b.records.size(), 1u);
  EXPECT_EQ(b.google.size(), 1u);
  EXPECT_TRUE(b.google.contains("work"));
  EXPECT_TRUE(b.microsoft.empty());
  EXPECT_TRUE(b.github.empty());
  EXPECT_FALSE(b.contacts);
  EXPECT_EQ(describe(b, *kept), "logins [google:work]");
}

TEST(FilterTest, ExcludeAndSwitches) {
  Bundle b = sampleBundle();
  // Excluding removes the login and its client entry but, unlike `only`, leaves GitHub bindings
  // and contacts in.
  auto kept = filter(b, {.exclude = {"google:home"}});
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, (std::vector<std::string>{"google:work", "ms:corp"}));
  EXPECT_EQ(b.records[0].handleString(), "google:work") << "order kept";
  EXPECT_FALSE(b.google.contains("home"));
  EXPECT_EQ(describe(b, *kept), "logins [google:work, ms:corp] + GitHub bindings + contacts");

  Bundle c = sampleBundle();
  kept = filter(c, {.noGitHub = true, .noContacts = true});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 3u);
  EXPECT_TRUE(c.github.empty());
  EXPECT_FALSE(c.contacts);
}

TEST(FilterTest, AnOnlyEntryThatNamesNoLoginFails) {
  Bundle b = sampleBundle();
  auto kept = filter(b, {.only = {"google:work", "google:nope"}});
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().message(), "--only google:nope: no such login here");

  // Excluded but present still counts as known.
  Bundle c = sampleBundle();
  // Names are checked against the logins before exclusion, so asking for and excluding the same
  // one succeeds with nothing kept.
  kept = filter(c, {.only = {"google:work"}, .exclude = {"google:work"}});
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->empty());
}

// Holds one machine's state. `dir` has to be declared before `contactsPath`, whose initializer
// uses it.
struct MergeFixture : ::testing::Test {
  TempDir dir;
  MemoryStore store;
  config::Config config;
  // The "cfg" folder does not exist yet; a merge that writes contacts has to create it.
  std::string contactsPath = dir.file("cfg/contacts.json");

  ApplyOutcome merge(const Bundle& b, bool rebind = false) {
    return apply(Context::background(), b, {store, config, contactsPath}, rebind);
  }
  // ASSERT_TRUE needs a function returning void, and on failure it leaves just this helper, not
  // the calling test.
  void putLocal(vault::TokenRecord r) { ASSERT_TRUE(store.put(Context::background(), r)); }
};

TEST_F(MergeFixture, IntoAnEmptyMachineEverythingIsImported) {
  auto outcome = merge(sampleBundle());
  ASSERT_FALSE(outcome.error);
  // The report is alphabetical, not in bundle order: google:home comes before google:work here.
  EXPECT_EQ(
      outcome.report.imported,
      (std::vector<std::string>{"config github:me", "config google:home", "config google:work",
                                "config ms:corp", "contact cache", "google:home (b@example.com)",
                                "google:work (a@example.com)", "ms:corp (c@contoso.example)"}));
  EXPECT_TRUE(outcome.report.refused.empty());
  ASSERT_EQ(outcome.report.notes.size(), 1u);
  EXPECT_TRUE(outcome.report.notes[0].starts_with("not transferred by design: whatsapp links"));
  EXPECT_EQ(store.records.at("ms:corp").refreshToken, "rt-ms:corp");
  EXPECT_EQ(config.microsoft.at("corp").tenant, "contoso.example");
  // The contacts file and the folder made for it must be readable by their owner alone.
  EXPECT_EQ(testing::modeOf(contactsPath), 0600);
  EXPECT_EQ(testing::modeOf(dir.file("cfg")), 0700);
  EXPECT_EQ(Json::parse(TempDir::readFile(contactsPath)), *sampleBundle().contacts);
}

TEST_F(MergeFixture, AnotherAccountIsRefusedUnlessRebind) {
  putLocal(record("google", "work", "someone@else.example"));
  putLocal(record("google", "home", ""));                  // no subject: replaced
  putLocal(record("ms", "corp", "  C@CONTOSO.example "));  // same account in another case
  config.google["work"] = {"other", "", "", ""};
  config.google["home"] = {"hid", "hsecret", "", ""};
  config.github["me"] = {"", "someone"};
  Bundle b = sampleBundle();
  b.contacts.reset();

  // Three local logins meet the bundle: a different account is refused, one without a subject is
  // replaced, and one that differs in letter case and outer spaces counts as the same account.
  auto outcome = merge(b);
  ASSERT_FALSE(outcome.error);
  EXPECT_EQ(outcome.report.refused,
            (std::vector<std::string>{
                "google:work: here it is someone@else.example, the bundle has a@example.com (use "
                "--rebind to replace)",
                "config google:work: differs here (kept; use --rebind to replace)",
                "config github:me: differs here (kept)"}));
  EXPECT_EQ(outcome.report.unchanged, std::vector<std::string>{"config google:home"});
  EXPECT_EQ(store.records.at("google:work").subject, "someone@else.example");
  EXPECT_EQ(store.records.at("google:home").subject, "b@example.com");
  // The matching account was still written, so the store now has the bundle's spelling of the
  // address.
  EXPECT_EQ(store.records.at("ms:corp").subject, "c@contoso.example");
  EXPECT_EQ(config.google.at("work").clientId, "other");

  // Runs on the state the first merge left, where google:work and the GitHub binding still have
  // their local values.
  outcome = merge(b, /*rebind=*/true);
  ASSERT_FALSE(outcome.error);
  EXPECT_TRUE(outcome.report.refused.empty());
  EXPECT_EQ(store.records.at("google:work").subject, "a@example.com");
  EXPECT_EQ(config.google.at("work").clientId, "gid");
  EXPECT_EQ(config.github.at("me").login, "octocat");
  EXPECT_NE(std::find(outcome.report.imported.begin(), outcome.report.imported.end(),
                      "config google:work (replaced)"),
            outcome.report.imported.end());
  // The entry must match exactly, so a GitHub binding is listed without the "(replaced)" that the
  // google client gets.
  EXPECT_NE(
      std::find(outcome.report.imported.begin(), outcome.report.imported.end(), "config github:me"),
      outcome.report.imported.end())
      << "an identical binding under --rebind counts as imported";
}

// The bundle's cache is stamped 2027-01-01T00:00:00Z. An equal or later local stamp keeps the
// local file; one half a second earlier loses, so fractions count; a stamp or file that cannot be
// parsed loses as well.
TEST_F(MergeFixture, ContactCacheWinsOnlyWhenStrictlyNewer) {
  Bundle b = sampleBundle();
  b.records.clear();
  struct Case {
    const char* local;
    bool written;
  } cases[] = {
      {R"({"updated": "2027-01-01T00:00:00Z", "contacts": [1]})", false},
      {R"({"updated": "2027-06-01T00:00:00Z", "contacts": [1]})", false},
      {R"({"updated": "2026-12-31T23:59:59.5Z", "contacts": [1]})", true},
      {R"({"updated": "yesterday", "contacts": [1]})", true},
      {"not json", true},
  };
  for (const auto& c : cases) {
    dir.write("cfg/contacts.json", c.local);
    auto outcome = merge(b);
    ASSERT_FALSE(outcome.error);
    // Each local text differs from the bundle's contacts, so unchanged bytes mean that nothing was
    // written.
    bool written = TempDir::readFile(contactsPath) != c.local;
    EXPECT_EQ(written, c.written) << c.local;
    if (!c.written) {
      // Later rounds also list config entries as unchanged, since the first round imported them;
      // the cache line comes after those.
      EXPECT_EQ(outcome.report.unchanged.back(),
                "contact cache (this machine's is newer or equal)");
    }
  }
}

TEST_F(MergeFixture, AStoreFailureStopsAndKeepsWhatWasDone) {
  // google:home is the second of three records, so the failure must leave google:work stored and
  // ms:corp untried.
  store.failPut = "google:home";
  auto outcome = merge(sampleBundle());
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->message(), "store put google:home: disk full");
  EXPECT_TRUE(store.records.contains("google:work"));
  EXPECT_FALSE(store.records.contains("ms:corp"));
  EXPECT_TRUE(config.google.empty()) << "the configuration merge comes after the records";

  store.failPut.reset();
  // The local record is looked up before anything is written, so a failing read stops the merge at
  // the first record.
  store.failGet = "google:work";
  outcome = merge(sampleBundle());
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->message(), "store get google:work: disk on fire");
}

TEST(ReportTest, JsonHasItsFourLists) {
  Report report{{"a"}, {}, {"c"}, {"n"}};
  // Comparing the dumped text fixes the key order too, and shows that an empty list is printed,
  // not left out.
  EXPECT_EQ(toJson(report).dump(),
            R"({"imported":["a"],"unchanged":[],"refused":["c"],"notes":["n"]})");
}

}  // namespace
}  // namespace eqo::transfer
