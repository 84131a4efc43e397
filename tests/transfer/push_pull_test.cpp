/*
 * Drives the built eqo binary end to end between two homes on one machine, `local` and `remote`.
 * SetUp puts an ssh first on the local PATH that leads to a private sshd or, when that cannot
 * start, to a fake that runs the command directly; push and pull then start the far side's eqo
 * through it. wacli, gh and the OAuth provider are fakes that keep their state where a test can
 * arrange and inspect it. A test prepares both homes, runs one command, and checks exit status and
 * printed text, then what each home holds afterwards.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/ssh_server.hpp"
#include "transfer_home.hpp"

namespace eqo::testing {
namespace {

namespace fs = std::filesystem;

// A wacli that keeps its accounts under $HOME/wacli: accounts/<name> holds
// the store directory; a store is linked when its session.db says so.
constexpr const char* kFakeWacli = R"sh(#!/bin/sh
root="$HOME/wacli"
account=""
while [ $# -gt 0 ]; do
  case "$1" in
    --json|--read-only) shift ;;
    --account) account="$2"; shift 2 ;;
    *) break ;;
  esac
done
case "$1 $2" in
  "accounts show")
    [ -f "$root/accounts/$3" ] || { echo "unknown account $3" >&2; exit 1; }
    printf '{"success":true,"data":{"store_dir":"%s"}}\n' "$(cat "$root/accounts/$3")" ;;
  "accounts add")
    [ -f "$root/accounts/$3" ] && { echo "exists" >&2; exit 1; }
    mkdir -p "$root/accounts" "$root/stores"
    n=$(ls "$root/stores" | wc -l)
    printf '%s' "$root/stores/s$n" > "$root/accounts/$3" ;;
  "accounts remove")
    rm "$root/accounts/$3" ;;
  "doctor ")
    dir=$(cat "$root/accounts/$account")
    if grep -q linked "$dir/session.db" 2>/dev/null; then
      echo '{"success":true,"data":{"authenticated":true}}'
    else
      echo '{"success":true,"data":{"authenticated":false}}'
    fi ;;
  *) echo "fake wacli: unexpected $*" >&2; exit 2 ;;
esac
)sh";

// A gh whose logins are files under $HOME/gh; a login read from standard
// input is kept as $HOME/gh/received.
constexpr const char* kFakeGh = R"sh(#!/bin/sh
root="$HOME/gh"
case "$1 $2 $3" in
  "auth token -u") cat "$root/$4" 2>/dev/null || { echo "no gh login $4" >&2; exit 1; } ;;
  "auth login --with-token")
    read -r token; [ -n "$token" ] || { echo "no token given on standard input" >&2; exit 1; }
    mkdir -p "$root"; printf '%s' "$token" > "$root/received" ;;
  *) echo "fake gh: unexpected $*" >&2; exit 2 ;;
esac
)sh";

// Watches every process of the two homes for secrets in argv or environment.
class SecretWatch {
 public:
  SecretWatch(std::vector<std::string> homes) : homes_(std::move(homes)) {
    // Started in the body, not in the initializer list, because scan() uses members declared after
    // `thread_`, which have to exist before the thread runs.
    thread_ = std::thread([this] {
      while (!stop_) {
        scan();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~SecretWatch() { finish(); }
  // May run twice, once from the test and once from the destructor; joinable() makes the second
  // call harmless. `findings_` has no lock, so it may be read just after this has joined the
  // thread.
  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const std::vector<std::string>& findings() const { return findings_; }
  int processesSeen() const { return seen_; }

 private:
  void scan() {
    // Matches a token (rt- or at- and 24 hex digits), any run of 48 hex digits, or the magic that
    // opens a bundle.
    static const std::regex secret("(rt|at)-[0-9a-f]{24}|[0-9a-f]{48}|EQOBUNDLE1");
    // Processes come and go while /proc is read, so errors in opening the listing are dropped, and
    // a process that has ended simply reads as empty.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
      std::string pid = entry.path().filename();
      // Entries of /proc that are not all digits are not processes.
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string environ = read(entry.path() / "environ");
      bool ours = false;
      for (const auto& home : homes_) {
        // Entries in environ end with a NUL. Including it in the search keeps a home such as
        // /tmp/a from matching a process whose home is /tmp/ab.
        if (environ.find("HOME=" + home + '\0') != std::string::npos) ours = true;
      }
      if (!ours) continue;
      // Counts sightings, not distinct processes: one that lives through ten scans adds ten.
      ++seen_;
      std::string cmdline = read(entry.path() / "cmdline");
      for (const std::string* text : {&cmdline, &environ}) {
        std::smatch match;
        if (std::regex_search(*text, match, secret)) {
          findings_.push_back(pid + ": " + match.str() + " in " + cmdline);
        }
      }
    }
  }
  // Reads to the end in binary, since these files separate their parts with NUL bytes; a file that
  // cannot be opened gives an empty string.
  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::vector<std::string> homes_;
  // Written by the test's thread and read by the watcher's, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::string> findings_;
  std::atomic<int> seen_{0};
};

class PushPullTest : public ::testing::Test {
 protected:
  // Gives both homes their fake tools and joins them by ssh. Just the local home gets a config
  // here; a test that needs one on the far side writes it itself.
  void SetUp() override {
    local.writeConfig(kTwoClients);
    remote.dir().write(".local/bin/wacli", kFakeWacli, 0755);
    remote.dir().write(".local/bin/gh", kFakeGh, 0755);
    // The far side runs the same binary, found in its own ~/.local/bin.
    fs::create_symlink(EQO_BINARY, remote.dir().file(".local/bin/eqo"));
    local.dir().write("tools/wacli", kFakeWacli, 0755);
    local.dir().write("tools/gh", kFakeGh, 0755);
    // The local eqo is pointed at its fakes by variables, while the far side has to find its own
    // under ~/.local/bin.
    local.env()["EQO_TOOL_WACLI"] = local.dir().file("tools/wacli");
    local.env()["EQO_TOOL_GH"] = local.dir().file("tools/gh");

    // What the far side's sessions see: its own home, vault key and the
    // shared fake provider.
    std::map<std::string, std::string> remoteEnv = remote.env();
    // This erases from a copy, so remote.env() stays whole for remoteEqo(). Without these entries
    // a session has to find its programs without help from the test's PATH.
    remoteEnv.erase("PATH");
    remoteEnv.erase("BROWSER");
    remoteEnv.erase("FAKE_BROWSER_LOG");
    try {
      server = std::make_unique<SshServer>(remoteEnv);
      binDir = server->binDir();
    } catch (const std::exception& e) {
      // The stand-in keeps the suite meaningful where sshd cannot run.
      std::cerr << "warning: no sshd (" << e.what() << "); using a stand-in ssh\n";
      // `server` stays null on this path, which is how a test can tell that no real ssh connection
      // is in use.
      fakeSsh = std::make_unique<FakeSshRemote>(remoteEnv);
      binDir = fakeSsh->binDir();
    }
    // binDir comes first so that `ssh` resolves to the wrapper and not to the system's own.
    local.env()["PATH"] = binDir + ":/usr/local/bin:/usr/bin:/bin";
  }

  RunResult eqo(const std::vector<std::string>& args) { return local.eqo(args); }

  // Runs this machine's eqo and keeps its peak resident memory (with that
  // of the children it waited for) in `peakKiB`.
  RunResult measured(const std::vector<std::string>& args, long& peakKiB) {
    // Removed before each run, so a number left by an earlier run cannot pass for this one.
    const std::string report = local.dir().file("peak-rss");
    std::vector<std::string> argv{std::string(EQO_TEST_BIN_DIR) + "/fakes/peak-rss", report,
                                  EQO_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    ::unlink(report.c_str());
    RunResult result = runProgram(argv, {.env = local.env()});
    const std::string peak = TempDir::readFile(report);
    EXPECT_FALSE(peak.empty()) << "no peak reported";
    // Without a report the peak becomes the largest long, so a check for an upper bound fails
    // instead of passing on zero.
    peakKiB = peak.empty() ? std::numeric_limits<long>::max() : std::stol(peak);
    return result;
  }

  // A stand-in for the far side's eqo, named by --remote-eqo.
  std::vector<std::string> hostileEqo(const std::string& script) {
    // Each call overwrites the same file, so the script of the latest call is the one that runs.
    remote.dir().write(".local/bin/hostile-eqo", "#!/bin/sh\n" + script, 0755);
    return {"--remote-eqo", "~/.local/bin/hostile-eqo"};
  }
  RunResult remoteEqo(const std::vector<std::string>& args) { return remote.eqo(args); }

  // A wacli account with a linked store on a side.
  static void addWhatsApp(TransferHome& home, const std::string& account,
                          const std::string& store) {
    // The account file holds the absolute path of the store, which the fake wacli prints as
    // store_dir.
    home.dir().write("wacli/accounts/" + account, home.dir().file("wacli/stores/" + store));
    // The fake's doctor looks for the word "linked" in session.db; other content makes the store
    // count as not authenticated.
    home.dir().write("wacli/stores/" + store + "/session.db", "linked device");
    home.dir().write("wacli/stores/" + store + "/messages.db", "hello");
    // The lock and the socket belong to a running process, and a move is expected to leave both
    // behind.
    home.dir().write("wacli/stores/" + store + "/LOCK", "");
    home.dir().write("wacli/stores/" + store + "/wa.sock", "");
  }

  // Declared before the homes because both are constructed with it, and so destroyed after them.
  FakeOAuth fake;
  TransferHome local{fake, kKeyA};
  TransferHome remote{fake, kKeyB};
  // After SetUp exactly one of `server` and `fakeSsh` is set.
  std::unique_ptr<SshServer> server;
  std::unique_ptr<FakeSshRemote> fakeSsh;
  std::string binDir;
  const std::string host = SshServer::host();
};

TEST_F(PushPullTest, PushMovesLoginsThatWorkThereAndNoSecretIsInArgvOrEnvironment) {
  local.login("google:work");
  local.login("ms:corp");

  // Started after the logins and finished before its findings are read, so it covers the push
  // alone.
  SecretWatch watch({local.home(), remote.home()});
  RunResult pushed = eqo({"push", host});
  watch.finish();
  ASSERT_EQ(pushed.status, 0) << pushed.err << pushed.out;
  EXPECT_NE(pushed.err.find("push: logins [google:work, ms:corp] + GitHub bindings -> " + host),
            std::string::npos)
      << pushed.err;
  EXPECT_NE(pushed.err.find("push: verifying on " + host + " (eqo accounts --check)"),
            std::string::npos);
  EXPECT_NE(pushed.out.find("  ok  google:work "), std::string::npos) << pushed.out;
  EXPECT_NE(pushed.out.find("  ok  ms:corp "), std::string::npos);
  EXPECT_TRUE(pushed.out.ends_with("push: " + host + " verified\n")) << pushed.out;
  EXPECT_TRUE(watch.findings().empty()) << ::testing::PrintToString(watch.findings());
  // Empty findings would prove nothing if the watcher had not met a single process of the two
  // homes.
  EXPECT_GT(watch.processesSeen(), 0);

  RunResult there = remoteEqo({"accounts", "--check", "--json"});
  EXPECT_NE(there.out.find("\"google:work\""), std::string::npos) << there.out;
  // The config carries the GitHub binding across, but not the WhatsApp account "personal", which a
  // plain push leaves out.
  EXPECT_NE(remote.readConfigFile("config.yaml").find("octocat"), std::string::npos);
  EXPECT_EQ(remote.readConfigFile("config.yaml").find("personal"), std::string::npos);
  RunResult stillHere = eqo({"accounts", "--json"});
  EXPECT_NE(stillHere.out.find("google:work"), std::string::npos) << "push copies, never moves";
}

TEST_F(PushPullTest, ARefusingRemoteImportStillRunsTheCheckThenFails) {
  local.login("google:work");
  // From here the provider answers as a second account, so the same label, google:work, stands for
  // different accounts on the two sides.
  fake.control({{"claims", {{"sub", "sub-2"}, {"email", "other@example.com"}}}});
  remote.writeConfig(
      "google:\n    work:\n        client_id: gid\n        client_secret: gsecret\n");
  remote.login("google:work");

  RunResult pushed = eqo({"push", host, "--only", "google:work"});
  // The refusal decides the exit status even though the check that follows finds the remote's own
  // login healthy.
  EXPECT_EQ(pushed.status, 1);
  EXPECT_NE(pushed.out.find("REFUSED   google:work: here it is other@example.com"),
            std::string::npos)
      << pushed.out;
  EXPECT_NE(pushed.out.find("  ok  google:work "), std::string::npos) << "the check still ran";
  EXPECT_TRUE(pushed.err.ends_with("remote import reported problems (see above)\n")) << pushed.err;

  // The identity endpoint answers for the pushed token once it is there.
  fake.control({{"claims", {{"sub", "sub-1"}, {"email", "user@example.com"}}}});
  // With --rebind the same push replaces the other account, and the remote then lists the pushed
  // address.
  RunResult rebound = eqo({"push", host, "--only", "google:work", "--rebind"});
  EXPECT_EQ(rebound.status, 0) << rebound.err << rebound.out;
  EXPECT_NE(remoteEqo({"accounts", "--json"}).out.find("user@example.com"), std::string::npos);
}

TEST_F(PushPullTest, UnhealthyOrMissingHandlesOnTheRemoteExitTwo) {
  local.login("google:work");
  local.login("ms:corp");
  // The far side's check cannot refresh: every OAuth handle is not ok there.
  fake.control({{"token_failure", {{"status", 400}, {"error", "invalid_grant"}}},
                {"token_failure_grant", "refresh_token"}});
  RunResult pushed = eqo({"push", host});
  // Status 2 means that the bundle arrived but logins do not work there. It differs from 1, a
  // refused import or selection, and 3, a far side that failed to run or answer properly.
  EXPECT_EQ(pushed.status, 2) << pushed.err << pushed.out;
  EXPECT_NE(pushed.out.find("  BAD google:work "), std::string::npos) << pushed.out;
  EXPECT_TRUE(pushed.err.ends_with("2 handle(s) not ok on " + host + "\n")) << pushed.err;
}

// 127 is the shell's status for a command it cannot find, and 255 is ssh's own for a connection
// that failed. A selection that names nothing usable ends with status 1 instead of 3.
TEST_F(PushPullTest, FailingRemotesGiveTheirMessages) {
  local.login("google:work");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string errEnd;
  } cases[] = {
      {"remote eqo missing",
       {"push", host, "--remote-eqo", "/nonexistent/eqo"},
       3,
       "remote check failed: exit status 127\n"},
      {"nothing selected",
       {"push", host, "--exclude", "google:work"},
       1,
       "nothing selected to push\n"},
      {"unknown only",
       {"push", host, "--only", "ms:none"},
       1,
       "--only ms:none: no such login here\n"},
      {"pull from a missing eqo",
       {"pull", host, "--remote-eqo", "/nonexistent/eqo"},
       3,
       "remote export failed: exit status 127\n"},
  };
  // Just the end of standard error is compared, because the shell or ssh may print its own
  // complaint first.
  for (const auto& c : cases) {
    RunResult result = eqo(c.args);
    EXPECT_EQ(result.status, c.status) << c.name << ": " << result.err;
    EXPECT_TRUE(result.err.ends_with(c.errEnd)) << c.name << ": " << result.err;
  }
  // Needs the real client: the fake ssh runs the command locally, so an unknown host would not
  // fail there.
  if (server) {
    RunResult unreachable = eqo({"push", "nohost.invalid"});
    EXPECT_EQ(unreachable.status, 3) << unreachable.err;
    EXPECT_TRUE(unreachable.err.ends_with("remote check failed: exit status 255\n"))
        << unreachable.err;
  }
  EXPECT_NE(eqo({"accounts", "--json"}).out.find("google:work"), std::string::npos)
      << "a failed push never deletes a local login";
}

// A far side that sends without end is cut off at what its step may send:
// nothing is imported, and neither this eqo nor its import holds the flood.
TEST_F(PushPullTest, APullTakesNoMoreFromTheFarSideThanABundle) {
  local.writeConfig("");
  long idleKiB = 0;
  // The peak of a trivial command is the baseline, which keeps the memory bound independent of how
  // large the binary itself is.
  ASSERT_EQ(measured({"version"}, idleKiB).status, 0);
  // Both floods pass their limit by far: 268,435,456 bytes is 256 MiB against 64 MiB for a bundle,
  // and 67,108,864 is 64 MiB of messages against 1 MiB. The first starts with the right magic, so
  // it cannot be turned away for its opening bytes.
  struct Case {
    const char* name;
    std::string script;
    std::string errEnd;
  } cases[] = {
      {"a quarter GiB bundle", "printf 'EQOBUNDLE1\\n'; head -c 268435456 /dev/zero\n",
       "remote export sent more than 64 MiB: not an eqo bundle\n"},
      {"a flood of messages", "yes 'remote says' | head -c 67108864 >&2\n",
       "remote export failed: standard error went past 1048576 bytes\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"pull", host};
    for (const auto& word : hostileEqo(c.script)) args.push_back(word);
    long peakKiB = 0;
    // The peak includes children that were waited for, so a flood held by the import process would
    // show up as well.
    RunResult pulled = measured(args, peakKiB);
    EXPECT_EQ(pulled.status, 3) << c.name << ": " << pulled.err.substr(0, 2000);
    EXPECT_TRUE(pulled.err.ends_with(c.errEnd))
        << c.name << ": "
        << pulled.err.substr(pulled.err.size() > 2000 ? pulled.err.size() - 2000 : 0);
    EXPECT_EQ(pulled.out.find("pull: done"), std::string::npos) << c.name;
    // Far below the two whole copies (and more) a buffered stream would take.
    EXPECT_LT(peakKiB, idleKiB + 192 * 1024) << c.name;
    RunResult here = eqo({"accounts", "--json"});
    EXPECT_EQ(here.out.find("google:"), std::string::npos) << c.name << ": " << here.out;
  }
}

// Even a sound bundle is refused past the limit, and nothing of it lands.
TEST_F(PushPullTest, ASoundBundlePastTheLimitImportsNothing) {
  remote.writeConfig(kTwoClients);
  remote.login("google:work");
  // 66 << 20 bytes of padding is 2 MiB more than the 64 MiB limit. The JSON stays valid and its
  // extra key is harmless, so size is the one reason to refuse the bundle.
  remote.dir().write("config/eqo/contacts.json",
                     R"({"updated":"2026-01-01T00:00:00Z","contacts":[],"pad":")" +
                         std::string(66 << 20, 'a') + "\"}");
  local.writeConfig("");
  RunResult pulled = eqo({"pull", host});
  EXPECT_EQ(pulled.status, 3) << pulled.err.substr(0, 2000);
  EXPECT_TRUE(pulled.err.ends_with("remote export sent more than 64 MiB: not an eqo bundle\n"))
      << pulled.err.substr(0, 2000);
  // Neither part may land: the login is small and would have been importable by itself.
  EXPECT_EQ(eqo({"accounts", "--json"}).out.find("google:work"), std::string::npos);
  EXPECT_FALSE(fs::exists(local.configFile("contacts.json")));
}

// An answer past its limit is refused even when it reads as "all ok".
TEST_F(PushPullTest, AHugeCheckAnswerIsNeverTakenAsProof) {
  local.login("google:work");
  std::vector<std::string> args{"push", host, "--only", "google:work"};
  // The import swallows its input and succeeds; the check then prints valid JSON that calls
  // google:work ok but pads it with 20,000,000 bytes, past the limit of 16 MiB (16,777,216). A
  // reader that accepted the answer would report success.
  for (const auto& word : hostileEqo(R"sh(case "$1" in
  import) cat >/dev/null ;;
  accounts)
    printf '{"health":[{"handle":"google:work","health":"ok","evidence":"fine"}],"pad":"'
    head -c 20000000 /dev/zero | tr '\0' a
    printf '"}\n' ;;
esac
)sh")) {
    args.push_back(word);
  }
  RunResult pushed = eqo(args);
  EXPECT_EQ(pushed.status, 3) << pushed.err;
  EXPECT_TRUE(
      pushed.err.ends_with("remote check sent more than 16 MiB: not an accounts check answer\n"))
      << pushed.err;
  EXPECT_EQ(pushed.out.find("verified"), std::string::npos) << pushed.out.substr(0, 2000);
}

// Ctrl-C while the far side imports ends the push there: no check is
// started and none is announced.
TEST_F(PushPullTest, InterruptedPushStartsNoCheck) {
  local.login("google:work");
  // Leaves a marker file for each step: "importing" once the whole bundle has been read, "checked"
  // for any other command. The sleep keeps the import open long enough to be interrupted.
  remote.dir().write("slow-eqo",
                     "#!/bin/sh\n"
                     "case \"$1\" in\n"
                     "  import) cat >/dev/null; : > \"$HOME/importing\"; sleep 30 ;;\n"
                     "  *) : > \"$HOME/checked\"; echo '{\"health\": []}' ;;\n"
                     "esac\n",
                     0755);
  // The push runs in the background, so its messages go to a file that can be read while it runs
  // and after it ends.
  const std::string errFile = local.dir().file("push.err");
  int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(err, 0);
  ChildProcess push(
      {.argv = {EQO_BINARY, "push", host, "--remote-eqo", remote.dir().file("slow-eqo")},
       .env = local.env(),
       .stderrFd = err});
  ::close(err);
  // Waiting for the marker makes sure that the signal arrives during the import; sent earlier, it
  // might end the push before the far side had started.
  ASSERT_TRUE(eventually([&] { return fs::exists(remote.dir().file("importing")); }))
      << TempDir::readFile(errFile);
  push.signal(SIGINT);
  EXPECT_NE(push.exitCode(), 0);
  std::string printed = TempDir::readFile(errFile);
  EXPECT_EQ(printed.find("verifying on"), std::string::npos) << printed;
  // The marker shows that the check did not run, whatever was printed.
  EXPECT_FALSE(fs::exists(remote.dir().file("checked")));
}

TEST_F(PushPullTest, PullFetchesTheSelectedLogins) {
  remote.writeConfig(kTwoClients);
  remote.login("google:work");
  remote.login("ms:corp");
  // The local side starts without client settings, so whatever ms:corp needs to refresh has to
  // come with the bundle.
  local.writeConfig("");

  RunResult pulled = eqo({"pull", host, "--only", "ms:corp"});
  ASSERT_EQ(pulled.status, 0) << pulled.err << pulled.out;
  EXPECT_NE(pulled.err.find("pull: " + host + " -> this machine"), std::string::npos);
  EXPECT_NE(pulled.out.find("  imported  ms:corp (user@example.com)"), std::string::npos)
      << pulled.out;
  EXPECT_TRUE(pulled.out.ends_with("pull: done; run eqo accounts --check\n"));
  RunResult here = eqo({"accounts", "--check", "--json"});
  auto health = nlohmann::json::parse(here.out)["health"];
  // An empty list would let the loop below pass without looking at anything.
  ASSERT_FALSE(health.empty()) << here.out;
  bool sawCorp = false;
  for (const auto& entry : health) {
    EXPECT_NE(entry["handle"], "google:work");
    if (entry["handle"] == "ms:corp") {
      sawCorp = true;
      EXPECT_EQ(entry["health"], "ok") << entry.dump();
    }
  }
  // The loop judges the entries it meets; this makes sure that ms:corp was one of them.
  EXPECT_TRUE(sawCorp);
}

TEST_F(PushPullTest, ProfilesMoveWhatsAppAndCopyGitHubLogins) {
  // Holds a quote, spaces and a command substitution. If a shell on the way evaluated the name
  // instead of passing it on, it would try to create a file called "injected".
  const std::string account = "it's $(touch injected) biz";
  addWhatsApp(local, account, "mine");
  local.dir().write("gh/octocat", "gho_secret_token");
  // kTwoClients ends inside its whatsapp section, so the appended text becomes one more binding
  // there. YAML's double quotes keep the apostrophe and the dollar sign as they are.
  local.writeConfig(std::string(kTwoClients) + "    odd:\n        account: \"" + account + "\"\n");

  // Two kinds of profile in one push: the WhatsApp store moves and is retired at the source, while
  // the GitHub login is handed to the other side's gh.
  RunResult moved = eqo({"push", host, "--profiles", "whatsapp:odd,github:me"});
  ASSERT_EQ(moved.status, 0) << moved.err << moved.out;
  EXPECT_NE(moved.out.find("profiles: this machine -> " + host), std::string::npos) << moved.out;
  EXPECT_NE(moved.out.find("  ok  whatsapp:odd"), std::string::npos) << moved.out;
  EXPECT_NE(moved.out.find("  ok  github:me          gh login octocat on " + host),
            std::string::npos)
      << moved.out;
  EXPECT_TRUE(moved.out.ends_with(
      "push: profiles done (logins not sent; drop --profiles or add --only to send them too)\n"));

  // The store arrived without its lock and socket; the source was retired.
  std::string target = TempDir::readFile(remote.dir().file("wacli/accounts/" + account));
  // Stops here if the account was not created, since an empty target would make the paths below
  // start at the root.
  ASSERT_FALSE(target.empty());
  EXPECT_EQ(TempDir::readFile(target + "/messages.db"), "hello");
  EXPECT_FALSE(fs::exists(target + "/LOCK"));
  EXPECT_FALSE(fs::exists(target + "/wa.sock"));
  EXPECT_FALSE(fs::exists(local.dir().file("wacli/accounts/" + account)));
  EXPECT_FALSE(fs::exists(local.dir().file("wacli/stores/mine")));
  // The source store is renamed, not deleted: "mine" is gone, but a folder whose name starts with
  // "mine.moved-" remains.
  bool keptAside = false;
  for (const auto& entry : fs::directory_iterator(local.dir().file("wacli/stores"))) {
    keptAside = keptAside || entry.path().filename().string().starts_with("mine.moved-");
  }
  EXPECT_TRUE(keptAside);
  EXPECT_EQ(local.readConfigFile("config.yaml").find("odd"), std::string::npos);
  EXPECT_NE(remote.readConfigFile("config.yaml").find("it's"), std::string::npos);
  // The fake gh writes this file from standard input, so the token arrived that way.
  EXPECT_EQ(TempDir::readFile(remote.dir().file("gh/received")), "gho_secret_token");
  EXPECT_FALSE(fs::exists(local.dir().file("injected")));
  EXPECT_FALSE(fs::exists(remote.dir().file("injected")));
}

TEST_F(PushPullTest, WhatsAppMovesAreRefusedWithoutChangingAnything) {
  // The profile name and the account name differ: whatsapp:biz is bound to the wacli account
  // "personal".
  addWhatsApp(local, "personal", "mine");
  // The destination already knows the account.
  addWhatsApp(remote, "personal", "theirs");
  RunResult refused = eqo({"push", host, "--profiles", "whatsapp:biz"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("  BAD whatsapp:biz       " + host +
                             " already has a wacli account \"personal\"; remove it there first"),
            std::string::npos)
      << refused.out;
  EXPECT_TRUE(refused.err.ends_with("1 profile(s) not moved\n")) << refused.err;
  EXPECT_TRUE(fs::exists(local.dir().file("wacli/stores/mine/messages.db")));

  // A process holds the store's lock (a running gateway).
  fs::remove_all(remote.dir().file("wacli"));
  // The shell opens LOCK, passed as $0, on descriptor 3, and exec lets sleep inherit it. No lock
  // is taken; the file is merely held open for as long as `holder` lives.
  ChildProcess holder({{"/bin/sh", "-c", "exec 3<\"$0\"; exec sleep 60",
                        local.dir().file("wacli/stores/mine/LOCK")},
                       withPath({})});
  // Gives the shell time to open the file; a push that started first would find the store free.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  RunResult busy = eqo({"push", host, "--profiles", "whatsapp:biz"});
  EXPECT_EQ(busy.status, 1);
  EXPECT_NE(busy.out.find("the store is in use on this machine; stop eqo serve there first"),
            std::string::npos)
      << busy.out;
  EXPECT_FALSE(fs::exists(remote.dir().file("wacli/accounts/personal")));
  EXPECT_TRUE(fs::exists(local.dir().file("wacli/accounts/personal")));

  RunResult unknown = eqo({"push", host, "--profiles", "whatsapp:nope"});
  EXPECT_EQ(unknown.status, 1);
  // Compared in full, so an unknown profile prints this one message and nothing else on standard
  // error.
  EXPECT_EQ(unknown.err, "no profile whatsapp:nope on the source (see eqo identity list)\n");
}

// A far side's store holding anything but plain files and folders inside it
// is refused before the source is retired, and a move that fails for any
// reason leaves nothing here: no store, no temporary folder, no wacli
// account, no binding.
TEST_F(PushPullTest, AStoreIsMovedOnlyWhenItHoldsPlainFilesAndFolders) {
  remote.writeConfig(kTwoClients);
  addWhatsApp(remote, "personal", "theirs");
  local.writeConfig("");
  // The bait for the symlink case: the text contains "linked", so a link that was unpacked and
  // followed would make the fake doctor report a linked device and the move would look successful.
  local.dir().write(".eqoenv", "linked device, says the link");
  const std::string store = remote.dir().file("wacli/stores/theirs");
  // Packs the store with the far side's own choice of members.
  remote.dir().write(
      ".local/bin/tar",
      "#!/bin/sh\ncase \" $* \" in *\" -czf \"*) exec /bin/sh \"$HOME/pack\" ;; esac\n"
      "exec /bin/tar \"$@\"\n",
      0755);
  // Calls /bin/tar by its full path, since a plain `tar` could find the wrapper again and loop.
  // Names are relative to the stores folder, so the members start with "theirs".
  const std::string plainPack = "cd \"$HOME/wacli/stores\" && exec /bin/tar -czf - theirs\n";
  // `pack` is the far side's archiving script, `arrange` alters the store before the pull, and
  // `restore` undoes that so the cases stay independent. `why` is compared as the start of the
  // reason; where it ends in l, h or p, that is the member's type letter as in a verbose tar
  // listing.
  struct Case {
    const char* name;
    std::string pack;
    std::function<void()> arrange;
    std::function<void()> restore;
    std::string why;
  } cases[] = {
      {"symlink", plainPack,
       [&] {
         // The plain file has to go first, because a symlink cannot be created over an existing
         // name.
         fs::remove(store + "/session.db");
         fs::create_symlink(local.dir().file(".eqoenv"), store + "/session.db");
       },
       [&] {
         // Removing the link first makes the write create a plain file again instead of reaching
         // through it into the local home.
         fs::remove(store + "/session.db");
         remote.dir().write("wacli/stores/theirs/session.db", "linked device");
       },
       "transfer failed: refused: the store member is not a regular file or folder: l"},
      {"absolute name",
       "exec /bin/tar -czf - -P -C \"$HOME/wacli/stores\" theirs \"$HOME/wacli/stores/theirs/"
       "messages.db\"\n",
       [] {}, [] {}, "transfer failed: refused: the store member /"},
      {"dot-dot",
       "exec /bin/tar -czf - -P -C \"$HOME/wacli/stores\" --transform "
       "'s,^theirs/messages.db$,theirs/../../escaped,' theirs\n",
       [] {}, [] {},
       "transfer failed: refused: the store member theirs/../../escaped does not stay inside "
       "the store"},
      {"hard link", plainPack,
       [&] { fs::create_hard_link(store + "/messages.db", store + "/again.db"); },
       [&] { fs::remove(store + "/again.db"); },
       "transfer failed: refused: the store member is not a regular file or folder: h"},
      {"fifo", plainPack, [&] { ASSERT_EQ(::mkfifo((store + "/pipe").c_str(), 0600), 0); },
       [&] { fs::remove(store + "/pipe"); },
       "transfer failed: refused: the store member is not a regular file or folder: p"},
      // Killed mid-way, the receiving end cannot clean up after itself.
      {"source fails mid-stream",
       "cd \"$HOME/wacli/stores\" && /bin/tar -czf - theirs | head -c 100; exit 1\n", [] {}, [] {},
       "transfer failed: eqo-remote: exit status 1"},
      {"source fails after a whole stream",
       "cd \"$HOME/wacli/stores\" && /bin/tar -czf - theirs; exit 1\n", [] {}, [] {},
       "transfer failed: eqo-remote: exit status 1"},
      {"no linked device there", plainPack,
       [&] { remote.dir().write("wacli/stores/theirs/session.db", "not paired"); },
       [&] { remote.dir().write("wacli/stores/theirs/session.db", "linked device"); },
       "copied, but this machine does not see a linked device; the source was left untouched"},
  };
  for (const auto& c : cases) {
    remote.dir().write("pack", c.pack);
    c.arrange();
    RunResult pulled = eqo({"pull", host, "--profiles", "whatsapp:biz"});
    // Restored right after the pull, before the next case uses the store.
    c.restore();
    EXPECT_EQ(pulled.status, 1) << c.name << ": " << pulled.err << pulled.out;
    EXPECT_NE(pulled.out.find("  BAD whatsapp:biz       " + c.why), std::string::npos)
        << c.name << ": " << pulled.out;
    EXPECT_TRUE(pulled.err.ends_with("1 profile(s) not moved\n")) << c.name << ": " << pulled.err;

    // The source is untouched.
    EXPECT_TRUE(fs::exists(remote.dir().file("wacli/accounts/personal"))) << c.name;
    EXPECT_EQ(TempDir::readFile(store + "/messages.db"), "hello") << c.name;
    EXPECT_NE(remote.readConfigFile("config.yaml").find("personal"), std::string::npos) << c.name;
    // A retired store would show up as a second, renamed folder beside "theirs", so this proves
    // that the source was not set aside.
    for (const auto& entry : fs::directory_iterator(remote.dir().file("wacli/stores"))) {
      EXPECT_EQ(entry.path().filename(), "theirs") << c.name;
    }
    // Nothing is left here.
    EXPECT_FALSE(fs::exists(local.dir().file("wacli/accounts/personal"))) << c.name;
    // The folder may or may not have been created before the refusal; if it was, no partial store
    // or temporary folder may remain in it.
    if (fs::exists(local.dir().file("wacli/stores"))) {
      EXPECT_TRUE(fs::is_empty(local.dir().file("wacli/stores"))) << c.name;
    }
    EXPECT_EQ(local.readConfigFile("config.yaml").find("personal"), std::string::npos) << c.name;
    EXPECT_FALSE(fs::exists(local.dir().file("escaped"))) << c.name;
    // Unpacked in wacli/stores, theirs/../../escaped would become wacli/escaped: one step up
    // leaves the store and the next leaves the stores folder.
    EXPECT_FALSE(fs::exists(local.dir().file("wacli/escaped"))) << c.name;
  }

  // The same store, plain again, moves.
  remote.dir().write("pack", plainPack);
  // The control for the cases above: the same wrapper and store succeed once nothing is altered,
  // so each refusal came from its own change.
  RunResult pulled = eqo({"pull", host, "--profiles", "whatsapp:biz"});
  ASSERT_EQ(pulled.status, 0) << pulled.err << pulled.out;
  std::string target = TempDir::readFile(local.dir().file("wacli/accounts/personal"));
  EXPECT_EQ(TempDir::readFile(target + "/messages.db"), "hello");
  EXPECT_EQ(fs::directory_iterator(local.dir().file("wacli/stores"))->path().string(), target)
      << "no temporary folder is left beside the store";
}

// A gh login the source cannot hand out is reported in the source's words,
// and the destination is neither given an empty token nor bound.
TEST_F(PushPullTest, AGhLoginMissingOnTheSourceShowsTheSourcesError) {
  // Binds github:me to octocat without creating gh/octocat on the far side, so the fake gh there
  // fails with its own message.
  remote.writeConfig(std::string(kTwoClients));
  local.writeConfig("");
  RunResult pulled = eqo({"pull", host, "--profiles", "github:me"});
  EXPECT_NE(pulled.status, 0);
  EXPECT_NE(pulled.out.find("  BAD github:me          gh login failed: " + host +
                            ": no gh login octocat\n"),
            std::string::npos)
      << pulled.out << pulled.err;
  // "no token given" is what the local fake gh prints for empty input, so its absence shows that
  // the source's failure was not passed on as an empty token.
  EXPECT_EQ(pulled.out.find("no token given"), std::string::npos) << pulled.out;
  EXPECT_FALSE(fs::exists(local.dir().file("gh/received")));
  EXPECT_EQ(local.readConfigFile("config.yaml").find("octocat"), std::string::npos);
}

TEST_F(PushPullTest, PullProfilesThenLoginsWithOnly) {
  remote.writeConfig(kTwoClients);
  remote.login("google:work");
  addWhatsApp(remote, "personal", "theirs");
  local.writeConfig("");
  // Profiles alone leave the logins behind; adding --only brings the named ones in the same run.
  RunResult pulled = eqo({"pull", host, "--profiles", "whatsapp:biz", "--only", "google:work"});
  ASSERT_EQ(pulled.status, 0) << pulled.err << pulled.out;
  EXPECT_NE(pulled.out.find("profiles: " + host + " -> this machine"), std::string::npos);
  EXPECT_NE(pulled.out.find("  ok  whatsapp:biz"), std::string::npos) << pulled.out;
  EXPECT_NE(pulled.out.find("imported  google:work"), std::string::npos) << pulled.out;
  EXPECT_TRUE(fs::exists(local.dir().file("wacli/accounts/personal")));
  EXPECT_NE(local.readConfigFile("config.yaml").find("personal"), std::string::npos);
  // A move takes the binding along, so the source's config no longer names the account.
  EXPECT_EQ(remote.readConfigFile("config.yaml").find("personal"), std::string::npos);
}

}  // namespace
}  // namespace eqo::testing
