/*
 * Exercises FileStore on a real file in a temporary directory, with an in-memory keyring in place
 * of the system's. The file is a JSON wrapper of version, nonce and ct; ct holds the records as
 * inner JSON, sealed with AES-GCM under a 32-byte key from the environment or the keyring. The
 * fixture can open and seal such a file without FileStore, so written bytes and the handling of
 * damage are checked independently. Failure tests also check what must not have happened, such as
 * a new key or a changed file.
 */
#include "vault/file_store.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "crypto/aead.hpp"
#include "crypto/base64.hpp"
#include "support/memory_keyring.hpp"
#include "support/temp_dir.hpp"

namespace eqo::vault {
namespace {

using namespace std::chrono;
using testing::MemoryKeyring;
using testing::modeOf;
using testing::TempDir;

const std::string kKey(32, 'k');
const std::string kKeyText = crypto::base64Encode(kKey);

// The handle is left unset, since put fills it in from provider and label. The half second and the
// < & > in the refresh token reappear in the format test as .5Z and unescaped.
TokenRecord googleRecord() {
  TokenRecord r;
  r.provider = "google";
  r.label = "work";
  r.subject = "me@example.com";
  r.refreshToken = "refresh<&>";
  r.accessToken = "access";
  r.expiresAt = sys_days{2024y / May / 1} + 10h + 500ms;
  r.scopes = {"openid", "https://mail.google.com/"};
  r.issuedAt = sys_days{2024y / May / 1} + 9h;
  return r;
}

class FileStoreTest : public ::testing::Test {
 protected:
  std::string path() const { return dir_.file("config/eqo/cred.json"); }
  // Each call builds a new store object that must obtain its key anew, as another process would.
  // nullopt means no key in the environment, which sends the store to the keyring; keyring_ is
  // taken as it stands at the time of the call.
  std::unique_ptr<FileStore> store(std::optional<std::string> envKey = kKeyText) {
    return std::make_unique<FileStore>(path(), std::move(envKey), keyring_);
  }
  Json wrapper() const { return Json::parse(dir_.read("config/eqo/cred.json")); }
  // Decrypts the file straight with the crypto helpers, so a mistake that the store makes alike in
  // writing and reading still shows.
  std::string plainContent(const std::string& key = kKey) const {
    Json w = wrapper();
    auto cipher = crypto::AesGcm::create(key).value();
    return cipher
        .open(crypto::base64Decode(w["nonce"].get<std::string>()).value(),
              crypto::base64Decode(w["ct"].get<std::string>()).value())
        .value();
  }
  // Seals any text under the right key, so decryption succeeds and a test reaches the checks on
  // the inner JSON.
  void writeSealed(const std::string& plain, const std::string& key = kKey) const {
    auto cipher = crypto::AesGcm::create(key).value();
    std::string nonce(12, 'n');
    Json w = Json::object();
    w["version"] = 1;
    w["nonce"] = crypto::base64Encode(nonce);
    w["ct"] = crypto::base64Encode(cipher.seal(nonce, plain).value());
    dir_.write("config/eqo/cred.json", w.dump(2));
  }

  TempDir dir_;
  // Shared with the stores, so a test can plant secrets or errors and count reads and stores
  // afterwards.
  std::shared_ptr<MemoryKeyring> keyring_ = std::make_shared<MemoryKeyring>();
  ContextPtr ctx_ = Context::background();
};

TEST_F(FileStoreTest, WritesTheDocumentedFormat) {
  auto s = store();
  TokenRecord google = googleRecord();
  TokenRecord ms;
  ms.provider = "ms";
  ms.label = "corp";
  // put must overwrite this with ms:corp, in the caller's record too.
  ms.handle = "stale:handle";
  ms.tenant = "contoso";
  // ms goes in first but google:work comes first in the file, so the order of insertion is not
  // kept.
  ASSERT_TRUE(s->put(ctx_, ms));
  ASSERT_TRUE(s->put(ctx_, google));
  EXPECT_EQ(ms.handle, "ms:corp");

  std::string text = dir_.read("config/eqo/cred.json");
  EXPECT_TRUE(
      std::regex_match(text, std::regex(R"(\{\n  "version": 1,\n  "nonce": "[A-Za-z0-9+/]{16}",\n)"
                                        R"(  "ct": "[A-Za-z0-9+/]+={0,2}"\n\})")))
      << text;
  // An absent tenant is left out, while absent scopes are null and absent times are year one.
  EXPECT_EQ(plainContent(),
            R"({"records":{"google:work":{"provider":"google","label":"work",)"
            R"("handle":"google:work","sub":"me@example.com","refresh_token":"refresh<&>",)"
            R"("access_token":"access","expires_at":"2024-05-01T10:00:00.5Z",)"
            R"("scopes":["openid","https://mail.google.com/"],"issued_at":"2024-05-01T09:00:00Z"},)"
            R"("ms:corp":{"provider":"ms","label":"corp","handle":"ms:corp","sub":"",)"
            R"("tenant":"contoso","refresh_token":"","access_token":"",)"
            R"("expires_at":"0001-01-01T00:00:00Z","scopes":null,)"
            R"("issued_at":"0001-01-01T00:00:00Z"}}})");

  auto read = s->get(ctx_, "google:work");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, google);
  EXPECT_EQ(s->get(ctx_, "ms:corp").value(), ms);
  EXPECT_EQ(keyring_->reads, 0);  // the key came from the environment
}

// Another process holding the update lock delays a write only as long as the
// caller's deadline allows.
TEST_F(FileStoreTest, AHeldLockEndsAtTheDeadline) {
  auto s = store();
  TokenRecord google = googleRecord();
  ASSERT_TRUE(s->put(ctx_, google));
  auto held = FileLock::acquire(ctx_, path() + ".lock");
  ASSERT_TRUE(held) << held.error().message();
  // Without a deadline the put would wait for as long as held lives, which is to the end of this
  // test.
  auto bounded = Context::withTimeout(ctx_, milliseconds(100));
  auto written = s->put(bounded, google);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().is(kErrDeadlineExceeded)) << written.error().message();
  EXPECT_EQ(written.error().message(),
            "store: waiting for the credential lock: context deadline exceeded");
  EXPECT_TRUE(s->get(ctx_, "google:work"));  // reads take no lock
}

// Using a nonce twice with one key breaks AES-GCM, so even an identical record has to give a new
// nonce and, with it, a new ct.
TEST_F(FileStoreTest, EveryWriteDrawsAFreshNonce) {
  auto s = store();
  TokenRecord r = googleRecord();
  ASSERT_TRUE(s->put(ctx_, r));
  Json first = wrapper();
  ASSERT_TRUE(s->put(ctx_, r));
  Json second = wrapper();
  EXPECT_NE(first["nonce"], second["nonce"]);
  EXPECT_NE(first["ct"], second["ct"]);
}

TEST_F(FileStoreTest, FixesModesWhateverTheUmask) {
  std::filesystem::create_directories(dir_.file("config/eqo"));
  ::chmod(dir_.file("config/eqo").c_str(), 0755);
  // A zero umask takes no bits away, so the modes below must come from the store itself; the
  // existing 0755 directory has to be tightened too.
  mode_t previous = ::umask(0);
  TokenRecord r = googleRecord();
  // The result is checked only after the umask is restored: a failed ASSERT returns at once and
  // would leave the whole process with umask 0.
  auto put = store()->put(ctx_, r);
  ::umask(previous);
  ASSERT_TRUE(put) << put.error().message();
  EXPECT_EQ(modeOf(path()), 0600);
  EXPECT_EQ(modeOf(dir_.file("config/eqo")), 0700);
}

TEST_F(FileStoreTest, MissingFileReadsEmptyAndTouchesNothing) {
  // With no environment key, decrypting a file would need the keyring. A missing file holds
  // nothing to decrypt, so the keyring is left alone and not even the directory is made.
  auto s = store(std::nullopt);
  auto all = s->list(ctx_);
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_TRUE(all->empty());
  auto one = s->get(ctx_, "google:work");
  ASSERT_FALSE(one);
  EXPECT_TRUE(one.error().is(kErrNotFound));
  auto removed = s->remove(ctx_, "google:work");
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().is(kErrNotFound));
  EXPECT_EQ(keyring_->reads + keyring_->stores, 0);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("config")));
}

TEST_F(FileStoreTest, RemoveRewritesOnlyWhenTheHandleExists) {
  auto s = store();
  TokenRecord r = googleRecord();
  ASSERT_TRUE(s->put(ctx_, r));
  std::string before = dir_.read("config/eqo/cred.json");

  auto absent = s->remove(ctx_, "google:other");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message(), "store: record not found");
  // Since a write draws a new nonce, equal bytes prove that the file was not rewritten.
  EXPECT_EQ(dir_.read("config/eqo/cred.json"), before);

  ASSERT_TRUE(s->remove(ctx_, "google:work"));
  EXPECT_TRUE(s->list(ctx_).value().empty());
  // Taking out the last record leaves a sealed empty set, not a missing file.
  EXPECT_EQ(plainContent(), R"({"records":{}})");
}

TEST_F(FileStoreTest, GetReturnsAFreshCopy) {
  auto s = store();
  TokenRecord r = googleRecord();
  ASSERT_TRUE(s->put(ctx_, r));
  auto copy = s->get(ctx_, "google:work").value();
  copy.accessToken = "changed";
  EXPECT_EQ(s->get(ctx_, "google:work")->accessToken, "access");
}

TEST_F(FileStoreTest, RejectsABadKeyInTheEnvironmentWithoutAskingTheKeyring) {
  // A good key waits in the keyring, so falling back to it would succeed and hide the bad setting.
  // The 16-byte key below is proper base64 and a length AES accepts, but the store demands 32.
  keyring_->secrets[{"eqovault", "master-key"}] = kKeyText;
  for (const std::string& value :
       {std::string(), std::string("not base64!"), crypto::base64Encode(std::string(16, 'k'))}) {
    SCOPED_TRACE(value);
    TokenRecord r = googleRecord();
    auto put = store(value)->put(ctx_, r);
    ASSERT_FALSE(put);
    EXPECT_TRUE(put.error().is(kErrCorrupt));
    EXPECT_EQ(put.error().message(),
              "store: corrupt record: EQO_MASTER_KEY is set but is not a base64-encoded 32-byte "
              "key");
  }
  EXPECT_EQ(keyring_->reads, 0);
  EXPECT_FALSE(std::filesystem::exists(path()));
}

// The cases go stage by stage: wrapper JSON, version, nonce, ct, decryption, and then the inner
// JSON. A missing version counts as 0, and a nonce of the wrong length is reported like a failed
// decryption.
TEST_F(FileStoreTest, ReportsEachKindOfDamage) {
  struct Case {
    std::string name;
    std::string content;
    std::string message;  // a prefix of the expected message
  };
  std::vector<Case> cases = {
      {"not json", "{", "store: corrupt record: wrapper parse: "},
      {"version 2", R"({"version": 2, "nonce": "", "ct": ""})",
       "store: corrupt record: unsupported cred version 2"},
      {"no version", R"({"nonce": "", "ct": ""})",
       "store: corrupt record: unsupported cred version 0"},
      {"bad nonce", R"({"version": 1, "nonce": "!!!!", "ct": ""})",
       "store: corrupt record: nonce decode: illegal base64 data at input byte 0"},
      {"bad ct", R"({"version": 1, "nonce": "", "ct": "AAA"})",
       "store: corrupt record: ct decode: illegal base64 data at input byte 3"},
      {"short nonce", R"({"version": 1, "nonce": "AAAA", "ct": "AAAAAAAAAAAAAAAAAAAAAA=="})",
       "store: corrupt record: decrypt: message authentication failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.write("config/eqo/cred.json", c.content);
    auto all = store()->list(ctx_);
    ASSERT_FALSE(all);
    EXPECT_TRUE(all.error().is(kErrCorrupt));
    EXPECT_EQ(all.error().message().substr(0, c.message.size()), c.message)
        << all.error().message();
  }

  // From here on the outer layer is intact and the damage lies in the decrypted text.
  writeSealed("not json");
  auto inner = store()->list(ctx_);
  ASSERT_FALSE(inner);
  EXPECT_TRUE(inner.error().message().starts_with("store: corrupt record: inner parse: "));

  writeSealed(R"({"records":{"google:x":{"provider":7}}})");
  inner = store()->list(ctx_);
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error().message(),
            "store: corrupt record: inner parse: google:x: provider: not a string");

  // Handles end up in file names and other programs' arguments: a record
  // outside the grammar, or filed under another handle, is damage too.
  struct BadHandle {
    std::string records;
    std::string message;
  } badHandles[] = {
      {R"("google:x":{"provider":"google","label":"../../x"})",
       R"(google:x: handle "google:../../x" is not of the form provider:label)"},
      {R"("google:":{"provider":"google"})",
       R"(google:: handle "google:" is not of the form provider:label)"},
      {R"("google:a":{"provider":"google","label":"b"})",
       R"(google:a: holds the record of "google:b")"},
  };
  for (const auto& bad : badHandles) {
    SCOPED_TRACE(bad.records);
    writeSealed(R"({"records":{)" + bad.records + "}}");
    inner = store()->list(ctx_);
    ASSERT_FALSE(inner);
    EXPECT_TRUE(inner.error().is(kErrCorrupt));
    EXPECT_EQ(inner.error().message(), "store: corrupt record: inner parse: " + bad.message);
  }

  // Unknown members are ignored, and missing records mean an empty store, not damage.
  writeSealed(R"({"other":1})");
  EXPECT_TRUE(store()->list(ctx_).value().empty());
}

TEST_F(FileStoreTest, WrongKeyAndTamperingLookAlike) {
  TokenRecord r = googleRecord();
  ASSERT_TRUE(store()->put(ctx_, r));
  auto wrongKey = store(crypto::base64Encode(std::string(32, 'x')))->get(ctx_, "google:work");
  ASSERT_FALSE(wrongKey);
  EXPECT_TRUE(wrongKey.error().is(kErrCorrupt));
  EXPECT_EQ(wrongKey.error().message(),
            "store: corrupt record: decrypt: message authentication failed");

  Json w = wrapper();
  std::string sealed = crypto::base64Decode(w["ct"].get<std::string>()).value();
  // One flipped bit keeps the length and the base64 valid, so the authentication tag alone can
  // reveal it. GCM cannot tell a wrong key from altered data, hence the same message for both.
  sealed[0] ^= 1;
  w["ct"] = crypto::base64Encode(sealed);
  dir_.write("config/eqo/cred.json", w.dump(2));
  auto tampered = store()->get(ctx_, "google:work");
  ASSERT_FALSE(tampered);
  EXPECT_EQ(tampered.error().message(), wrongKey.error().message());
}

TEST_F(FileStoreTest, ReadFailureNamesThePath) {
  std::filesystem::create_directories(path());  // a directory where the file should be
  auto all = store()->list(ctx_);
  ASSERT_FALSE(all);
  EXPECT_TRUE(all.error().message().starts_with("store: read " + path() + ": "))
      << all.error().message();
  // kErrCorrupt is for bad content; a file that cannot be read may be quite intact.
  EXPECT_FALSE(all.error().is(kErrCorrupt));
}

TEST_F(FileStoreTest, CreatesTheKeyringKeyOnceAndReusesIt) {
  auto s = store(std::nullopt);
  TokenRecord r = googleRecord();
  ASSERT_TRUE(s->put(ctx_, r));
  std::string stored = keyring_->secrets.at({"eqovault", "master-key"});
  // 32 bytes make 44 base64 characters: eleven groups of four.
  EXPECT_EQ(stored.size(), 44u);
  EXPECT_EQ(keyring_->stores, 1);
  EXPECT_EQ(Json::parse(dir_.read("config/eqo/cred.json"))["version"], 1);
  EXPECT_EQ(plainContent(crypto::base64Decode(stored).value()).substr(0, 12), R"({"records":{)");

  // The count so far is the baseline, not a fixed number, as creating a key may read the keyring
  // more than once.
  int reads = keyring_->reads;
  ASSERT_TRUE(s->put(ctx_, r));
  ASSERT_TRUE(s->get(ctx_, "google:work"));
  EXPECT_EQ(keyring_->reads, reads);  // obtained once per store object

  // Another store object (another process) finds the key and the record.
  auto other = store(std::nullopt);
  ASSERT_TRUE(other->get(ctx_, "google:work"));
  // Still one: the second object found the first one's key. A new key would make the existing file
  // unreadable.
  EXPECT_EQ(keyring_->stores, 1);
}

TEST_F(FileStoreTest, MapsKeyringFailures) {
  struct Case {
    std::string name;
    std::optional<Error> readError;
    std::optional<Error> storeError;
    std::string stored;  // pre-existing keyring secret, "" for none
    // Makes the keyring accept a secret and then not keep it, which the store finds out by reading
    // it back.
    bool forgetStores;
    std::string message;
    const Sentinel* sentinel;
  };
  const std::string unavailable =
      "store: keychain unavailable: keychain unavailable on this system (libsecret not found / "
      "Secret Service not running). Install/start the OS secret service.";
  std::vector<Case> cases = {
      {"unavailable", Error("no bus").mark(kErrKeyringUnavailable), std::nullopt, "", false,
       unavailable, &kErrStoreKeyringUnavailable},
      {"store unavailable", std::nullopt, Error("gone").mark(kErrKeyringUnavailable), "", false,
       unavailable, &kErrStoreKeyringUnavailable},
      {"other", Error("boom"), std::nullopt, "", false, "store: boom", nullptr},
      {"store other", std::nullopt, Error("boom"), "", false, "store: boom", nullptr},
      {"corrupt secret", std::nullopt, std::nullopt, "c2hvcnQ=", false,
       "store: corrupt record: master key corrupt", &kErrCorrupt},
      {"not kept", std::nullopt, std::nullopt, "", true,
       "store: the keyring did not keep the new master key (it reads back differently); not "
       "using it",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh keyring for each case, so planted errors and secrets do not carry over.
    keyring_ = std::make_shared<MemoryKeyring>();
    keyring_->readError = c.readError;
    keyring_->storeError = c.storeError;
    keyring_->forgetStores = c.forgetStores;
    if (!c.stored.empty()) keyring_->secrets[{"eqovault", "master-key"}] = c.stored;
    TokenRecord r = googleRecord();
    auto put = store(std::nullopt)->put(ctx_, r);
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error().message(), c.message);
    if (c.sentinel != nullptr) {
      EXPECT_TRUE(put.error().is(*c.sentinel));
    }
    // No file may appear under a key that the keyring does not hold, as its records could not be
    // read again later.
    EXPECT_FALSE(std::filesystem::exists(path()));
  }
}

TEST_F(FileStoreTest, LockedKeyringNeverLeadsToANewKey) {
  TokenRecord r = googleRecord();
  ASSERT_TRUE(store(std::nullopt)->put(ctx_, r));
  std::string before = dir_.read("config/eqo/cred.json");
  // Locked is not the same as absent: the key exists but cannot be read now. Creating another
  // would overwrite it and leave the file impossible to decrypt.
  keyring_->readError = Error("collection is locked").mark(kErrKeyringLocked);
  // Clears the one store made by the first put.
  keyring_->stores = 0;

  auto s = store(std::nullopt);
  auto get = s->get(ctx_, "google:work");
  ASSERT_FALSE(get);
  EXPECT_TRUE(get.error().is(kErrStoreKeyringLocked));
  EXPECT_TRUE(get.error().message().starts_with("store: keychain locked: unlock your keyring"))
      << get.error().message();
  EXPECT_FALSE(s->put(ctx_, r));
  EXPECT_EQ(keyring_->stores, 0);
  EXPECT_EQ(dir_.read("config/eqo/cred.json"), before);
}

TEST(FileStoreOpenTest, ResolvesThePathOnly) {
  Environment env;
  env.set("XDG_CONFIG_HOME", "/nonexistent/config");
  env.set("EQO_MASTER_KEY", "");
  auto keyring = std::make_shared<MemoryKeyring>();
  auto opened = FileStore::open(env, keyring);
  // open succeeds although the directory does not exist, and it leaves the keyring alone.
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)->path(), "/nonexistent/config/eqo/cred.json");
  EXPECT_EQ(keyring->reads, 0);

  auto homeless = FileStore::open(Environment{}, keyring);
  ASSERT_FALSE(homeless);
  EXPECT_EQ(homeless.error().message(), "store: resolve home: $HOME is not defined");
}

}  // namespace
}  // namespace eqo::vault
