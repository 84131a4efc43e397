// The store as several eqo processes meet it: a real Secret Service, a
// process reading what another wrote, crashes mid-write and concurrent
// writers.
#include <signal.h>

#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "crypto/base64.hpp"
#include "support/child_process.hpp"
#include "support/keyring_session.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "vault/file_store.hpp"
#include "vault/secret_keyring.hpp"

namespace eqo::vault {
namespace {

using testing::ChildProcess;
using testing::KeyringSession;
using testing::runProgram;
using testing::withPath;

const std::string kTool = std::string(EQO_TEST_BIN_DIR) + "/fakes/vault_tool";

// Builds a new store and a new keyring on each call, so what a test reads back comes from the file
// and the keyring, not from an earlier FileStore object.
std::unique_ptr<FileStore> openStore(const Environment& env) {
  return FileStore::open(env, std::make_shared<SecretKeyring>(env)).value();
}

// Leaves the handle unset; the tests find the record as provider:label. The token follows from the
// label: "work" is stored as google:work with the token "refresh-work".
TokenRecord record(const std::string& label) {
  TokenRecord r;
  r.provider = "google";
  r.label = label;
  r.refreshToken = "refresh-" + label;
  return r;
}

class KeyringStoreTest : public ::testing::Test {
 protected:
  // The stores opened in this process need the session exported before the test body runs. Child
  // processes get the same session through session_.env() instead.
  void SetUp() override { session_.exportToProcess(); }
  Environment env() const { return session_.environment(); }
  std::string credPath() const { return session_.configHome() + "/eqo/cred.json"; }

  KeyringSession session_;
  ContextPtr ctx_ = Context::background();
};

TEST_F(KeyringStoreTest, FirstWriteCreatesTheKeyThatAnotherProcessUses) {
  auto empty = openStore(env())->list(ctx_);
  ASSERT_TRUE(empty) << empty.error().message();
  // Listing a store that has no file yet succeeds and must not create a master key; only the first
  // write does.
  EXPECT_EQ(session_.countItems("eqovault", "master-key"), 0);

  TokenRecord r = record("work");
  auto put = openStore(env())->put(ctx_, r);
  ASSERT_TRUE(put) << put.error().message();
  auto key = SecretKeyring(env()).read("eqovault", "master-key");
  ASSERT_TRUE(key);
  // The key is 32 bytes kept as base64: 32 bytes fill 11 groups of three, the last one padded, and
  // 11 * 4 = 44 characters.
  EXPECT_EQ(key->size(), 44u);
  EXPECT_EQ(crypto::base64Decode(*key)->size(), 32u);

  // Another process reads it, and writes a record this one reads.
  auto got = runProgram({kTool, "get", "google:work"}, {.env = withPath(session_.env())});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "refresh-work\n");
  // The last argument is the number of records to write. The tool appends an index to the label,
  // so a count of 1 with "corp" gives ms:corp-0.
  auto put2 = runProgram({kTool, "put", "ms", "corp", "1"}, {.env = withPath(session_.env())});
  ASSERT_EQ(put2.status, 0) << put2.err;
  EXPECT_EQ(openStore(env())->get(ctx_, "ms:corp-0")->refreshToken, "token");
  // Still one item: the child process used the key it found and did not add its own.
  EXPECT_EQ(session_.countItems("eqovault", "master-key"), 1);
}

TEST_F(KeyringStoreTest, LockedKeyringKeepsTheKeyAndTheFile) {
  TokenRecord r = record("work");
  ASSERT_TRUE(openStore(env())->put(ctx_, r));
  std::string before = testing::TempDir::readFile(credPath());

  session_.lockLoginKeyring();
  auto store = openStore(env());
  auto get = store->get(ctx_, "google:work");
  ASSERT_FALSE(get);
  EXPECT_TRUE(get.error().is(kErrStoreKeyringLocked)) << get.error().message();
  EXPECT_TRUE(get.error().message().starts_with("store: keychain locked: unlock your keyring"));
  TokenRecord other = record("other");
  auto put = store->put(ctx_, other);
  ASSERT_FALSE(put);
  EXPECT_TRUE(put.error().is(kErrStoreKeyringLocked)) << put.error().message();
  EXPECT_EQ(testing::TempDir::readFile(credPath()), before);
  EXPECT_EQ(session_.countItems("eqovault", "master-key"), 1);

  // Once unlocked, the original key still opens the file.
  session_.restartKeyring();
  auto unlocked = openStore(env())->get(ctx_, "google:work");
  ASSERT_TRUE(unlocked) << unlocked.error().message();
  EXPECT_EQ(unlocked->refreshToken, "refresh-work");
}

TEST_F(KeyringStoreTest, MissingSecretServiceIsUnavailable) {
  session_.stopKeyring();
  TokenRecord r = record("work");
  auto put = openStore(env())->put(ctx_, r);
  ASSERT_FALSE(put);
  EXPECT_TRUE(put.error().is(kErrStoreKeyringUnavailable));
  EXPECT_EQ(put.error().message(),
            "store: keychain unavailable: keychain unavailable on this system (libsecret not "
            "found / Secret Service not running). Install/start the OS secret service.");
  EXPECT_FALSE(std::filesystem::exists(credPath()));
}

TEST_F(KeyringStoreTest, ConcurrentWritersLoseNothingAndShareOneKey) {
  // Every writer starts with an empty keyring, so they also race to create it.
  constexpr int kWriters = 4;
  // 4 writers with 15 records each make 60 different handles, from google:w0-0 to google:w3-14.
  constexpr int kEach = 15;
  std::vector<std::unique_ptr<ChildProcess>> writers;
  // All writers are started before the first exit code is asked for; waiting inside this loop
  // would run them one after another and remove the race.
  for (int i = 0; i < kWriters; ++i) {
    writers.push_back(std::make_unique<ChildProcess>(ChildProcess::Options{
        .argv = {kTool, "put", "google", "w" + std::to_string(i), std::to_string(kEach)},
        .env = withPath(session_.env()),
        .stderrFd = 2}));
  }
  for (auto& writer : writers) EXPECT_EQ(writer->exitCode(), 0);

  auto all = openStore(env())->list(ctx_);
  ASSERT_TRUE(all) << all.error().message();
  // A set, so a handle listed twice counts once. A writer that saved over another's record would
  // bring the size below 60.
  std::set<std::string> handles;
  for (const auto& r : *all) handles.insert(r.handle);
  EXPECT_EQ(handles.size(), std::size_t(kWriters * kEach));
  EXPECT_TRUE(handles.contains("google:w3-14"));
  EXPECT_EQ(session_.countItems("eqovault", "master-key"), 1);
}

TEST(StoreCrashTest, KilledWriterLeavesAWholeFile) {
  testing::TempDir dir;
  // The master key comes from the environment, which lets this test run without a KeyringSession.
  // It is 32 bytes in base64, the same form as a generated key.
  const std::string key = crypto::base64Encode(std::string(32, 'c'));
  std::map<std::string, std::string> childEnv = {{"XDG_CONFIG_HOME", dir.path()},
                                                 {"EQO_MASTER_KEY", key}};
  Environment env(childEnv);
  auto ctx = Context::background();
  constexpr int kRecords = 40;
  {
    auto store = openStore(env);
    for (int i = 0; i < kRecords; ++i) {
      TokenRecord r = record("churn-" + std::to_string(i));
      // Every record starts at generation 0, so the check on neighbouring records also holds if
      // the first writer dies before its first write.
      r.refreshToken = "gen-0";
      ASSERT_TRUE(store->put(ctx, r));
    }
  }

  std::mt19937 random(std::random_device{}());
  // A random delay makes the kill land at a different point of the writer's work in each round.
  std::uniform_int_distribution<int> delayMs(2, 60);
  for (int round = 0; round < 15; ++round) {
    SCOPED_TRACE(round);
    {
      ChildProcess writer({.argv = {kTool, "churn", std::to_string(kRecords)},
                           .env = withPath(childEnv),
                           .stderrFd = 2});
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
      writer.signal(SIGKILL);
      // 128 + 9 = 137 shows that the signal ended the writer, and that it had not already failed
      // or finished by itself.
      EXPECT_EQ(writer.exitCode(), 128 + SIGKILL);
    }
    // Records are rewritten in order, one write each: a whole file shows a
    // newer generation on a prefix of them and the previous one on the rest.
    auto all = openStore(env)->list(ctx);
    ASSERT_TRUE(all) << all.error().message();
    ASSERT_EQ(all->size(), std::size_t(kRecords));
    std::map<int, long> generation;
    for (const auto& r : *all) {
      // Cuts off "churn-" (6 characters) and "gen-" (4 characters): the label churn-12 with the
      // token gen-3 becomes generation[12] = 3.
      generation[std::stoi(r.label.substr(6))] = std::stol(r.refreshToken.substr(4));
    }
    // Generations 5, 5, 4, 4 give the steps 0, 1, 0 and pass. A later record that is newer than
    // the one before it, as in 4, 5, gives -1 and fails.
    for (int i = 1; i < kRecords; ++i) {
      long step = generation[i - 1] - generation[i];
      EXPECT_TRUE(step == 0 || step == 1) << "records " << i - 1 << " and " << i;
    }
    // Writing straight after the kill also shows that a dead writer does not block the next one.
    TokenRecord next = record("after-crash");
    auto put = openStore(env)->put(ctx, next);
    ASSERT_TRUE(put) << put.error().message();
    // The next write sweeps what the killed writer left.
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("eqo"))) {
      EXPECT_FALSE(entry.path().extension() == ".tmp") << entry.path();
    }
    // Must go before the next round, which expects exactly kRecords records and reads a number
    // from each label.
    ASSERT_TRUE(openStore(env)->remove(ctx, "google:after-crash"));
  }
}

}  // namespace
}  // namespace eqo::vault
