// `eqo whatsapp` through a shared gateway: the built binary against a fake
// of the group API on loopback.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_gateway.hpp"
#include "whatsapp_world.hpp"

namespace eqo::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Words = std::vector<std::string>;

// The names are chosen for the lookup test: the first has outer spaces to ignore, and the last two
// differ only in case, so a lookup that ignores case finds both.
const json kGroups = json::array({{{"JID", "1203@g.us"}, {"Name", "  team chat "}},
                                  {{"JID", "1204@g.us"}, {"Name", "Family"}},
                                  {{"JID", "1205@g.us"}, {"Name", "family"}}});

// Gives each test its own fake gateway, which demands a token, and a world whose environment
// points the binary at it. Tests change world.env() between runs to alter the address or the
// token.
class GatewayTest : public ::testing::Test {
 protected:
  GatewayTest() {
    gateway.setGroups(kGroups);
    gateway.requireToken("s3cret");
    // The extra slashes must be trimmed, since the tests expect request targets that begin with a
    // single slash, such as /v1/biz/groups/.
    world.env()["EQO_WA_GATEWAY"] = gateway.url() + "///";
    world.env()["WA_GATEWAY_TOKEN"] = "s3cret";
    world.writeConfig("");  // no local handle: the gateway needs none
  }

  // The files in `dir`, by name.
  static std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no fixed order, so the names are sorted to compare with a literal
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string newDir(const std::string& name) const { return world.makeDir(name); }

  FakeGateway gateway;
  WhatsAppWorld world;
};

TEST_F(GatewayTest, ListsGroupsOfBizWithTheBearerToken) {
  auto run = world.eqo({"whatsapp", "groups"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto requests = gateway.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Without -H the label in the path is biz.
  EXPECT_EQ(requests[0].target, "/v1/biz/groups/");
  EXPECT_EQ(requests[0].authorization, "Bearer s3cret");
  EXPECT_THAT(run.out, StartsWith("{\n  \"groups\": [\n    {\n      \"JID\": \"1203@g.us\","));
  EXPECT_EQ(run.out.back(), '\n');
  EXPECT_TRUE(world.log().empty());  // no local wacli

  // --gateway wins over the environment; -H picks the label in the path.
  world.env()["EQO_WA_GATEWAY"] = "http://127.0.0.1:9";
  // Nothing is expected to answer at the address now in the environment, so a 404 from the fake
  // proves that the flag was used.
  auto flagged =
      world.eqo({"wa", "groups", "--gateway", gateway.url() + "/", "-H", "whatsapp:ops"});
  EXPECT_EQ(flagged.status, 1);
  EXPECT_EQ(flagged.err,
            "eqo whatsapp: gateway HTTP 404: {\"error\":\"unknown handle whatsapp:ops\"}\n");
  // Only the part after the colon goes into the path: whatsapp:ops becomes ops.
  EXPECT_EQ(gateway.requests().back().target, "/v1/ops/groups/");
}

TEST_F(GatewayTest, ReportsRefusalsAndHttpErrors) {
  world.env()["WA_GATEWAY_TOKEN"] = "wrong";
  auto denied = world.eqo({"whatsapp", "status"});
  EXPECT_EQ(denied.status, 1);
  EXPECT_EQ(denied.err, "eqo whatsapp: gateway HTTP 401: {\"error\":\"bad token\"}\n");

  world.env()["WA_GATEWAY_TOKEN"] = "s3cret";
  // A successful answer that is not JSON is passed through as it came, without the indentation and
  // final newline that JSON output gets.
  gateway.answer("/v1/status", 200, "not json at all", "text/plain");
  auto raw = world.eqo({"whatsapp", "status"});
  EXPECT_EQ(raw.status, 0);
  EXPECT_EQ(raw.out, "not json at all");

  // The body has spaces in front and a newline behind; the error line shows it trimmed, with one
  // newline of its own.
  gateway.answer("/v1/jobs/j 1", 404, "  {\"error\":\"no such job (jobs are kept for 24 h)\"}\n");
  auto job = world.eqo({"whatsapp", "job", "j 1"});
  EXPECT_EQ(job.status, 1);
  EXPECT_EQ(
      job.err,
      "eqo whatsapp: gateway HTTP 404: {\"error\":\"no such job (jobs are kept for 24 h)\"}\n");
  // The space in the job id is escaped as %20 in the path.
  EXPECT_EQ(gateway.requests().back().target, "/v1/jobs/j%201");
}

TEST_F(GatewayTest, LocalOnlySubcommandsAndNonGroupsAreRefusedBeforeAnyRequest) {
  // Each case holds the words after "whatsapp" and the error line without its newline. A text of
  // one space counts as nothing to send.
  const std::vector<std::pair<Words, std::string>> cases{
      {{"chats"}, "eqo whatsapp chats: the gateway serves groups only; use `eqo whatsapp groups`"},
      {{"search", "x"},
       "eqo whatsapp search: not available on the gateway; read the group instead"},
      {{"read", "+15550100"},
       "eqo whatsapp: the gateway serves groups only (…@g.us or an exact group name), got "
       "\"+15550100\""},
      {{"send", "1@s.whatsapp.net", "--text", "hi"},
       "eqo whatsapp: the gateway serves groups only (…@g.us or an exact group name), got "
       "\"1@s.whatsapp.net\""},
      {{"send", "1203@g.us", "--text", " "},
       "eqo whatsapp send: nothing to send: give --text, --file or --url"},
      {{"send", "1203@g.us", "--file", "a", "--url", "https://x/a"},
       "eqo whatsapp send: give --file or --url, not both"},
      {{"send", "1203@g.us", "--file", "a.ogg", "--voice"},
       "eqo whatsapp send: --voice is local only; the gateway sends files as documents/media"},
      {{"send", "1203@g.us", "--file", "/nonexistent/a.pdf"},
       "eqo whatsapp send: open /nonexistent/a.pdf: no such file or directory"},
      {{"send", "1203@g.us", "--file", "/tmp"}, "eqo whatsapp send: read /tmp: is a directory"},
  };
  for (const auto& [args, message] : cases) {
    Words full{"whatsapp"};
    full.insert(full.end(), args.begin(), args.end());
    auto run = world.eqo(full);
    EXPECT_EQ(run.status, 1) << message;
    EXPECT_EQ(run.err, message + "\n");
  }
  // Checked once after the loop, so it covers every case. For the missing file and the directory
  // it means that the file is opened before the gateway is contacted.
  EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(GatewayTest, ResolvesGroupNamesIgnoringCaseAndSpaces) {
  gateway.setMessages(json::array({{{"MsgID", "M9"}, {"Text", "hi"}}}));
  // "Team Chat" has to match "  team chat " with outer spaces and case ignored; the request then
  // carries the JID and not the name.
  auto run = world.eqo({"whatsapp", "read", "Team Chat", "--limit", "5"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto reads = gateway.requestsTo("/v1/biz/groups/1203@g.us/messages");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].target, "/v1/biz/groups/1203@g.us/messages?limit=5");
  EXPECT_THAT(run.out, HasSubstr("\"MsgID\": \"M9\""));

  auto after = world.eqo({"whatsapp", "read", "1203@g.us", "--after-id", "M 9", "--limit", "5"});
  ASSERT_EQ(after.status, 0) << after.err;
  // With --after-id the limit is left out of the request, although it was given. In a query the
  // space becomes +, where a path uses %20.
  EXPECT_EQ(gateway.requests().back().target, "/v1/biz/groups/1203@g.us/messages?after_id=M+9");
  EXPECT_EQ(gateway.requests().back().query,
            (std::map<std::string, std::string>{{"after_id", "M 9"}}));

  // Two groups match, so the command lists both JIDs and does not pick one.
  auto several = world.eqo({"whatsapp", "read", "FAMILY"});
  EXPECT_EQ(several.err,
            "eqo whatsapp: several groups named \"FAMILY\": 1204@g.us, 1205@g.us; use the JID\n");
  auto none = world.eqo({"whatsapp", "read", "Work"});
  EXPECT_EQ(none.err, "eqo whatsapp: no group named \"Work\" (see `eqo whatsapp groups`)\n");
  // Valid JSON of the wrong shape: "groups" is a number. It must be reported as unreadable, not as
  // a group that was not found.
  gateway.answer("/v1/biz/groups/", 200, "{\"groups\": 7}");
  auto unreadable = world.eqo({"whatsapp", "read", "Work"});
  EXPECT_EQ(unreadable.err, "eqo whatsapp: unreadable group list from the gateway\n");
}

TEST_F(GatewayTest, SendsTextAsJSONAndFilesAsMultipart) {
  auto text = world.eqo({"whatsapp", "send", "team chat", "--text", " hi "});
  ASSERT_EQ(text.status, 0) << text.err;
  auto sends = gateway.requestsTo("/v1/biz/groups/1203@g.us/send");
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].contentType, "application/json");
  // The text keeps its outer spaces, and unused fields are sent as empty strings. Comparing parsed
  // JSON makes the order of the keys irrelevant.
  EXPECT_EQ(json::parse(sends[0].body), (json{{"filename", ""}, {"text", " hi "}, {"url", ""}}));
  EXPECT_THAT(text.out, HasSubstr("\"state\": \"queued\""));

  std::string file = world.writeFile("report.pdf", std::string(300000, 'r'), 0600);
  auto attached = world.eqo({"whatsapp", "send", "1203@g.us", "--file", file, "--text", "cap"});
  ASSERT_EQ(attached.status, 0) << attached.err;
  auto form = gateway.requests().back();
  // Only the start is compared, because the boundary that follows is not fixed.
  EXPECT_THAT(form.contentType, StartsWith("multipart/form-data; boundary="));
  ASSERT_EQ(form.parts.size(), 2u);
  EXPECT_EQ(form.parts["text"].content, "cap");
  EXPECT_EQ(form.parts["file"].filename, "report.pdf");
  EXPECT_EQ(form.parts["file"].content, std::string(300000, 'r'));

  // --filename replaces the name offered to the gateway, while the content still comes from the
  // file.
  auto named = world.eqo({"whatsapp", "send", "1203@g.us", "--file", file, "--filename", "Q1.pdf"});
  ASSERT_EQ(named.status, 0) << named.err;
  form = gateway.requests().back();
  // Without --text the form has no such part at all, whereas the JSON body sends an empty string.
  EXPECT_EQ(form.parts.count("text"), 0u);
  EXPECT_EQ(form.parts["file"].filename, "Q1.pdf");

  // A URL travels in the same JSON body as text does; only a local file needs the multipart form.
  auto url = world.eqo({"whatsapp", "send", "1203@g.us", "--url", "https://x/a.pdf"});
  ASSERT_EQ(url.status, 0) << url.err;
  EXPECT_EQ(json::parse(gateway.requests().back().body),
            (json{{"filename", ""}, {"text", ""}, {"url", "https://x/a.pdf"}}));
}

TEST_F(GatewayTest, WaitFollowsTheJobToItsEnd) {
  gateway.scriptJob({"sent"});
  auto sent = world.eqo({"whatsapp", "send", "1203@g.us", "--text", "hi", "--wait"});
  ASSERT_EQ(sent.status, 0) << sent.err;
  EXPECT_THAT(sent.out, HasSubstr("\"state\": \"sent\""));
  EXPECT_THAT(sent.out, HasSubstr("\"message_id\": \"3EB0FAKE\""));
  auto polls = gateway.requests();
  // One send and one poll: the first poll already reports "sent", which ends the wait.
  ASSERT_EQ(polls.size(), 2u);
  EXPECT_EQ(polls[1].target, "/v1/jobs/00000000000000a1");
  EXPECT_EQ(polls[1].authorization, "Bearer s3cret");

  // The first poll sees "sending" and goes on, the second sees "failed" and stops. This is the
  // fake's second job, hence the id ending in a2.
  gateway.scriptJob({"sending", "failed"});
  auto failed = world.eqo({"whatsapp", "send", "1203@g.us", "--text", "hi", "--wait"});
  EXPECT_EQ(failed.status, 1);
  // The final job state still goes to standard output, although the command exits with 1.
  EXPECT_THAT(failed.out, HasSubstr("\"state\": \"failed\""));
  EXPECT_EQ(failed.err,
            "eqo whatsapp send: job 00000000000000a2 failed; read the group before retrying, it "
            "may have landed\n");
  EXPECT_EQ(gateway.requestsTo("/v1/jobs/00000000000000a2").size(), 2u);
  // The two sends are the two commands of this test, one each. A failed job may still have
  // delivered its message, so a retry could post it twice.
  EXPECT_EQ(gateway.requestsTo("/v1/biz/groups/1203@g.us/send").size(), 2u);  // never resent
}

TEST_F(GatewayTest, SavesAttachmentsUnderTheOfferedBaseName) {
  const std::string dir = newDir("downloads");
  struct Case {
    std::string disposition;
    std::string saved;
  };
  // Only the last path component of a quoted name is used, so "../../escape.txt" is saved as
  // escape.txt. An unquoted name or an absent header falls back to the message id, M1.
  const std::vector<Case> cases{
      {"attachment; filename=\"photo.jpg\"", "photo.jpg"},
      {"attachment; filename=\"../../escape.txt\"", "escape.txt"},
      {"attachment; filename=\"/etc/passwd\"", "passwd"},
      {"attachment; filename=unquoted.bin", "M1"},
      {"", "M1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disposition);
    gateway.setMedia("M1", {200, "BYTES", "image/jpeg", c.disposition});
    // The trailing slash on the directory must not show up doubled in the reported path.
    auto run = world.eqo({"whatsapp", "attachment", "1203@g.us", "M1", "-o", dir + "/"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string path = dir + "/" + c.saved;
    EXPECT_EQ(json::parse(run.out),
              (json{{"bytes", 5}, {"mime_type", "image/jpeg"}, {"path", path}}));
    EXPECT_EQ(TempDir::readFile(path), "BYTES");
    EXPECT_EQ(modeOf(path), 0600);
    // Once the saved file is removed the directory has to be empty, which shows that no temporary
    // file stayed behind. It also gives the next case a clean start, as two of them save to M1.
    std::filesystem::remove(path);
    EXPECT_TRUE(filesIn(dir).empty());
  }
  EXPECT_EQ(gateway.requests().back().target, "/v1/biz/groups/1203@g.us/messages/M1/media");
}

TEST_F(GatewayTest, AttachmentTargetsAFileOrTheWorkingDirectory) {
  const std::string dir = newDir("work");
  gateway.setMedia("M1", {200, "DATA", "application/pdf", "attachment; filename=\"a.pdf\""});
  auto here = world.eqoIn(dir, {"whatsapp", "media", "1203@g.us", "M1"});
  ASSERT_EQ(here.status, 0) << here.err;
  // Without -o the file goes to the working directory under the offered name, and the path is
  // reported relative to it.
  EXPECT_EQ(json::parse(here.out)["path"], "a.pdf");
  EXPECT_EQ(TempDir::readFile(dir + "/a.pdf"), "DATA");

  // A named file is replaced whole, whatever the offered name.
  world.writeFile("work/chosen.bin", "older and longer", 0644);
  // The old content is longer than "DATA", so writing over it without cutting it off would leave a
  // tail. Its mode of 0644 must also give way to 0600.
  ASSERT_EQ(TempDir::readFile(dir + "/chosen.bin"), "older and longer");
  auto named = world.eqo({"whatsapp", "media", "1203@g.us", "M1", "-o", dir + "/chosen.bin"});
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(TempDir::readFile(dir + "/chosen.bin"), "DATA");
  EXPECT_EQ(modeOf(dir + "/chosen.bin"), 0600);
  // The full listing also shows that replacing the file left no temporary file next to it.
  EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"a.pdf", "chosen.bin"}));
}

TEST_F(GatewayTest, FailedDownloadsLeaveNothingBehind) {
  const std::string dir = newDir("safe");
  struct Case {
    FakeGateway::Media media;
    std::string message;
  };
  // Neither ".." nor "/" leaves a usable file name, and these cases are refused without falling
  // back to the message id. In the second case the C++ literal puts a backslash escape into the
  // header as text, not a NUL byte.
  const std::vector<Case> cases{
      {{200, "X", "text/plain", "attachment; filename=\"..\""},
       "eqo whatsapp attachment: unsafe file name \"..\" from the gateway"},
      {{200, "X", "text/plain", "attachment; filename=\"a\\x00b\""},
       "eqo whatsapp attachment: unsafe file name \"a\\x00b\" from the gateway"},
      {{200, "X", "text/plain", "attachment; filename=\"/\""},
       "eqo whatsapp attachment: unsafe file name \"/\" from the gateway"},
      {{502, "{\"error\":\"wacli: gone\"}\n", "application/json", ""},
       "eqo whatsapp: gateway HTTP 502: {\"error\":\"wacli: gone\"}"},
  };
  for (const auto& c : cases) {
    gateway.setMedia("M1", c.media);
    // Here -o names an existing directory without a trailing slash.
    auto run = world.eqo({"whatsapp", "attachment", "1203@g.us", "M1", "-o", dir});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.message + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(filesIn(dir).empty()) << c.message;
  }
  // The fake still answers 502 from the last case, so getting the create error shows that a
  // missing target directory is reported ahead of the gateway's answer.
  auto missingDir = world.eqo({"whatsapp", "attachment", "1203@g.us", "M1", "-o", dir + "/no/x"});
  EXPECT_EQ(missingDir.status, 1);
  EXPECT_THAT(missingDir.err, StartsWith("eqo whatsapp attachment: create " + dir + "/no: "));
}

TEST_F(GatewayTest, UnreachableGatewayGetsTheHint) {
  world.env()["EQO_WA_GATEWAY"] = "http://127.0.0.1:9/";
  auto run = world.eqo({"whatsapp", "groups"});
  EXPECT_EQ(run.status, 1);
  // Only the start is compared, since the cause of the failure follows the colon. The address
  // appears without the trailing slash it was given.
  EXPECT_THAT(run.err,
              StartsWith("eqo whatsapp: gateway http://127.0.0.1:9 unreachable (is WireGuard "
                         "down? On a Mac, forward the port through SSH instead: ssh -N -L "
                         "14321:10.44.0.1:14321 you@wg-jump-host, then use "
                         "http://127.0.0.1:14321): "));
  const std::string dir = newDir("none");
  // A download reports the same failure without the long hint, and it must not leave an empty file
  // in the target directory.
  auto media = world.eqo({"whatsapp", "attachment", "1203@g.us", "M1", "-o", dir});
  EXPECT_EQ(media.status, 1);
  EXPECT_THAT(media.err, StartsWith("eqo whatsapp: gateway http://127.0.0.1:9 unreachable: "));
  EXPECT_TRUE(filesIn(dir).empty());
}

}  // namespace
}  // namespace eqo::testing
