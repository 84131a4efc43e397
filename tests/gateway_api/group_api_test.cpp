/*
 * Tests the group API and its MCP endpoint by handing them made-up requests directly, with no
 * listening socket for the API itself. The fake wacli answers from a JSON fixture and logs its
 * arguments, so a test can check both the HTTP answer and the command that was run. Sends and
 * group creations answer 202 with a job id and go on in a queue, whose loop thread and worker pool
 * belong to the fixture; tests poll the job until it reaches a state. Calling useFixture() again
 * during a test replaces the fixture file and the API together.
 */
#include "gateway/api/group_api.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "gateway/api/mcp.hpp"
#include "gateway/api/url_fetch.hpp"
#include "gateway/elastic_pool.hpp"
#include "net/curl_http_client.hpp"
#include "proc/runner.hpp"
#include "support/fake_tools.hpp"
#include "support/http_test_server.hpp"
#include "support/temp_dir.hpp"
#include "util/rfc3339.hpp"

namespace eqo::gateway::api {
namespace {

using nlohmann::json;
using testing::TempDir;

constexpr const char* kTeam = "120363001@g.us";
constexpr const char* kOther = "120363002@g.us";

// The messages are listed newest first. The two groups spell their keys differently, JID/Name and
// jid/name, and both spellings must be read. The blanks around "Family" matter: listing keeps
// them, while the search for an existing name ignores them.
json baseFixture() {
  json messages = json::array({
      {{"MsgID", "M3"},
       {"ChatJID", kTeam},
       {"Timestamp", "2025-03-01T09:15:02Z"},
       {"Text", "third"}},
      {{"MsgID", "M2"},
       {"ChatJID", kTeam},
       {"Timestamp", "2025-03-01T09:15:00Z"},
       {"Text", "second"}},
      {{"MsgID", "M1"},
       {"ChatJID", kTeam},
       {"Timestamp", "2025-03-01T09:14:59Z"},
       {"Text", "first"}},
  });
  return json{
      {"accounts",
       {{"acct-biz",
         {{"groups", json::array({{{"JID", kTeam}, {"Name", "Team"}},
                                  {{"jid", kOther}, {"name", " Family "}}})},
          {"messages", messages},
          {"media",
           {{"M2", {{"name", "photo.jpg"}, {"content", "JPEGDATA"}, {"mime_type", "image/jpeg"}}}}},
          {"created_jid", "120363999@g.us"}}}}}};
}

// The group API over the fake wacli, served synchronously.
class GroupApiTest : public ::testing::Test {
 protected:
  void SetUp() override { useFixture(baseFixture()); }

  // Can be called again within a test to change the fixture or the settings. Empty fields of
  // config are filled with defaults.
  void useFixture(const json& fixture, ApiConfig config = {}) {
    dir_.write("fixture.json", fixture.dump());
    Environment env = Environment::fromProcess();
    // The variables are set on a copy that only the runner's children see; the environment of the
    // test program stays as it was.
    env.set("FAKE_WACLI_FIXTURE", dir_.file("fixture.json"));
    env.set("FAKE_TOOL_LOG", dir_.file("tools.log"));
    runner_ = std::make_unique<proc::ProcessRunner>(env);
    // "off" has no account in the fixture, and request() reports it as not running, so it serves
    // the tests of a stopped syncer.
    if (config.handles.empty())
      config.handles = {SyncedAccount{"biz", "acct-biz"}, SyncedAccount{"off", "acct-off"}};
    if (config.apiAddr.empty()) config.apiAddr = "127.0.0.1:14321";
    // A gap of zero is taken as not set and becomes 1 ms, so most tests do not wait between sends.
    // A test of the pacing has to pass its own value.
    if (config.sendGap.count() == 0) config.sendGap = std::chrono::milliseconds(1);
    // Joins the loop thread of the previous setup. Assigning to a std::thread that is still
    // joinable would end the program. On the first call there is nothing to stop.
    stopApi();
    api_ = std::make_unique<GroupApi>(
        config, ApiDeps{*runner_, http_, clock_, testing::fakePath("fake-wacli"), nullptr,
                        [this](const std::string& label, std::function<Result<>()> op) {
                          // Stands in for the gateway's exclusive(): it notes the label and runs
                          // the operation at once on the calling thread, with no syncer to stop.
                          exclusiveLabels_.push_back(label);
                          return op();
                        }});
    context_ = Context::withCancel(Context::background());
    loop_ = std::make_unique<boost::asio::io_context>();
    pool_ = std::make_unique<ElasticPool>(*loop_, 4);
    // The queue's blocking work goes to the pool, and what follows it is handed over as a separate
    // callback, so the loop thread is not held up by a running wacli.
    api_->start(context_, QueueLoop{*loop_, [this](std::function<Result<>()> work,
                                                   std::function<void(Result<>)> then) {
                                      pool_->run(std::move(work), std::move(then));
                                    }});
    // The work guard is moved into the thread's function and keeps run() from returning while the
    // queue is idle.
    loopThread_ = std::thread(
        [loop = loop_.get(), guard = boost::asio::make_work_guard(*loop_)] { loop->run(); });
  }

  // The queue's jobs end, then its loop, then the API (whose timer needs
  // the loop).
  void stopApi() {
    // Without a loop no API was started, so there are no threads to end.
    if (!loop_) return api_.reset();
    // Comes before the join below, which waits for jobs that are still running.
    if (context_) context_->cancel();
    pool_->join();
    boost::asio::post(*loop_, [this] { api_->stop(); });
    loop_->stop();
    // The thread works on a raw pointer to the loop, so it must have ended before loop_ is reset.
    loopThread_.join();
    api_.reset();
    pool_.reset();
    loop_.reset();
  }

  void TearDown() override { stopApi(); }

  // Builds a request as the HTTP front would pass it on. The host matches the default apiAddr, and
  // the attached status is made up: biz runs, off does not.
  ApiRequest request(std::string method, std::string target, std::string body = "",
                     std::string contentType = "application/json") {
    ApiRequest r;
    r.method = std::move(method);
    r.target = std::move(target);
    r.body = std::move(body);
    r.contentType = std::move(contentType);
    r.host = "127.0.0.1:14321";
    HandleStatus biz;
    biz.handle = "whatsapp:biz";
    biz.running = true;
    HandleStatus off;
    off.handle = "whatsapp:off";
    r.status.handles = {biz, off};
    return r;
  }

  HttpResponse serve(const ApiRequest& r) { return api_->serve(context_, r); }

  // Polls for up to 30 s (600 times 50 ms). It also returns as soon as the job has failed, so the
  // caller still has to check the state, and it gives null when time runs out. A passing state
  // such as "sending" must last longer than 50 ms to be seen.
  json waitForJob(const std::string& id, const std::string& state) {
    for (int i = 0; i < 600; ++i) {
      auto answer = serve(request("GET", "/v1/jobs/" + id));
      json job = json::parse(answer.body());
      if (job["state"] == state || job["state"] == "failed") return job;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return json();
  }

  // Finds the logged wacli calls that have the word as one whole argument in any position; a
  // message text equal to the word would match too.
  std::vector<json> calls(const std::string& word) {
    std::vector<json> found;
    std::istringstream lines(dir_.read("tools.log"));
    for (std::string line; std::getline(lines, line);) {
      json entry = json::parse(line);
      for (const auto& a : entry["argv"]) {
        if (a == word) {
          found.push_back(entry["argv"]);
          // One match is enough: going on would list the same call twice if the word were
          // repeated.
          break;
        }
      }
    }
    return found;
  }

  TempDir dir_;
  SystemClock clock_;
  // http_, clock_ and runner_ come before api_, so they are destroyed after the API that was built
  // with them.
  net::CurlHttpClient http_;
  std::unique_ptr<proc::ProcessRunner> runner_;
  std::unique_ptr<GroupApi> api_;
  std::unique_ptr<boost::asio::io_context> loop_;
  std::unique_ptr<ElasticPool> pool_;
  std::thread loopThread_;
  ContextPtr context_;
  std::vector<std::string> exclusiveLabels_;
};

// target and body are strings, not char pointers, because several cases put them together at run
// time.
struct RouteCase {
  const char* name;
  const char* method;
  std::string target;
  std::string body;
  int status;
  std::string error;
};

TEST_F(GroupApiTest, RefusalsComeWithTheirStatusAndTextInOrder) {
  // Some requests break a rule in just one place, others in two, which shows what is checked
  // first. Limits 0 and 1001 lie just outside the range. "/v1/biz/groups" without its last slash
  // is another route, hence 404. Among the members, the first number is valid, so the error has to
  // name the second, whose digits start with 0.
  const std::vector<RouteCase> cases = {
      {"unknown handle", "GET", "/v1/nobody/groups/", "", 404, "unknown handle whatsapp:nobody"},
      {"unknown handle before the jid", "GET", "/v1/whatsapp:nobody/groups/x/messages", "", 404,
       "unknown handle whatsapp:nobody"},
      {"not a group jid", "GET", "/v1/biz/groups/123@s.whatsapp.net/messages", "", 400,
       "groups only: the group must be a @g.us JID"},
      {"syncer stopped", "POST", "/v1/off/groups/1@g.us/send", R"({"text":"hi"})", 503,
       "the syncer for whatsapp:off is not running, so reads would be stale; see /v1/status"},
      {"limit 0", "GET", std::string("/v1/biz/groups/") + kTeam + "/messages?limit=0", "", 400,
       "limit must be 1-1000"},
      {"limit 1001", "GET", std::string("/v1/biz/groups/") + kTeam + "/messages?limit=1001", "",
       400, "limit must be 1-1000"},
      {"limit abc", "GET", std::string("/v1/biz/groups/") + kTeam + "/messages?limit=abc", "", 400,
       "limit must be 1-1000"},
      {"unknown anchor", "GET", std::string("/v1/biz/groups/") + kTeam + "/messages?after_id=NOPE",
       "", 404, "message NOPE not found in that group"},
      {"no job", "GET", "/v1/jobs/0123456789abcdef", "", 404,
       "no such job (jobs are kept for 24 h)"},
      {"bad json", "POST", std::string("/v1/biz/groups/") + kTeam + "/send", "{", 400, "bad json"},
      {"wrong json type", "POST", std::string("/v1/biz/groups/") + kTeam + "/send",
       R"({"text": 5})", 400, "bad json"},
      {"nothing to send", "POST", std::string("/v1/biz/groups/") + kTeam + "/send",
       R"({"text":"  \n "})", 400, "nothing to send: give text, a file, or a url"},
      {"not http", "POST", std::string("/v1/biz/groups/") + kTeam + "/send",
       R"({"url":"ftp://x/y"})", 400, "url must be http(s)"},
      {"bad url", "POST", std::string("/v1/biz/groups/") + kTeam + "/send",
       R"({"url":"http://a b/"})", 400, "bad url"},
      {"create: bad json", "POST", "/v1/biz/groups/", "[]", 400, "bad json"},
      {"create: empty name", "POST", "/v1/biz/groups/", R"({"name":"   "})", 400,
       "name must be 1-100 characters"},
      {"create: long name", "POST", "/v1/biz/groups/", json{{"name", std::string(101, 'n')}}.dump(),
       400, "name must be 1-100 characters"},
      {"create: not E.164", "POST", "/v1/biz/groups/",
       R"({"name":"New","members":["+15550100","+0123456789"]})", 400,
       "member +0123456789 is not E.164 (+<country><number>)"},
      {"unknown route", "GET", "/v1/biz/groups", "", 404, "not found"},
      {"wrong method", "DELETE", "/v1/status", "", 405, "method not allowed"},
  };
  for (const auto& c : cases) {
    auto answer = serve(request(c.method, c.target, c.body));
    EXPECT_EQ(answer.result_int(), c.status) << c.name;
    EXPECT_EQ(answer[http::field::content_type], "application/json") << c.name;
    // Parsing without exceptions turns an answer that is not JSON into a value that fails the
    // comparison below, so the case gets its name printed instead of stopping the test.
    json body = json::parse(answer.body(), nullptr, false);
    EXPECT_EQ(body, json({{"error", c.error}})) << c.name << ": " << answer.body();
  }
  // None of the refused requests may have reached wacli.
  EXPECT_TRUE(calls("send").empty());
  EXPECT_TRUE(calls("create").empty());
}

TEST_F(GroupApiTest, AllowListIsCheckedAfterTheJidAndBeforeTheSyncer) {
  ApiConfig config;
  config.groups = {kTeam};
  useFixture(baseFixture(), config);
  // The syncer for off is stopped and the group is not on the list, so two refusals would apply.
  // Getting 403 and not 503 shows that the list is checked first.
  auto outside = serve(request("GET", std::string("/v1/off/groups/") + kOther + "/messages"));
  EXPECT_EQ(outside.result_int(), 403);
  EXPECT_EQ(json::parse(outside.body())["error"], "group not in this serve's allowlist");
  // "team" is not on the list either, but its form is wrong, and that is reported first.
  auto notJid = serve(request("GET", "/v1/off/groups/team/messages"));
  EXPECT_EQ(notJid.result_int(), 400);
  // Listing is not refused; it just leaves out the groups that are not allowed.
  auto listed = json::parse(serve(request("GET", "/v1/biz/groups/")).body());
  EXPECT_EQ(listed,
            json({{"groups", {{{"jid", kTeam}, {"name", "Team"}}}}, {"handle", "whatsapp:biz"}}));
}

TEST_F(GroupApiTest, ListsAndReadsGroups) {
  auto listed = serve(request("GET", "/v1/whatsapp:biz/groups/"));
  ASSERT_EQ(listed.result_int(), 200) << listed.body();
  // Compared as text, not as parsed JSON, so the order of the keys, the missing blanks and the
  // final line break are fixed as well.
  EXPECT_EQ(listed.body(), std::string(R"({"groups":[{"jid":")") + kTeam +
                               R"(","name":"Team"},{"jid":")" + kOther +
                               R"(","name":" Family "}],"handle":"whatsapp:biz"})" + "\n");

  auto read = serve(request("GET", std::string("/v1/biz/groups/") + kTeam + "/messages"));
  ASSERT_EQ(read.result_int(), 200);
  json body = json::parse(read.body());
  EXPECT_EQ(body["messages"].size(), 3u);
  auto lists = calls("list");
  ASSERT_FALSE(lists.empty());
  // No limit was given, so the default of 50 reaches wacli as the last argument.
  EXPECT_EQ(lists.back().back(), "50");

  // M2 is dated 09:15:00 and wacli is asked for messages after 09:14:59, one second earlier, so
  // that others from the same second as M2 are not missed. M2 and the older M1 must still be left
  // out of the answer, which leaves M3.
  auto after = serve(
      request("GET", std::string("/v1/biz/groups/") + kTeam + "/messages?after_id=M2&limit=1000"));
  ASSERT_EQ(after.result_int(), 200) << after.body();
  json later = json::parse(after.body())["messages"];
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0]["MsgID"], "M3");
  auto argv = calls("list").back();
  std::vector<std::string> tail(argv.end() - 5, argv.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"--limit", "1000", "--after", "2025-03-01T09:14:59Z",
                                            "--asc"}));
}

// When wacli fails, the caller gets 502 and wacli's own message, so that it can be told apart from
// a refusal by the API.
TEST_F(GroupApiTest, WacliFailuresAnswer502WithTheirText) {
  json fixture = baseFixture();
  fixture["accounts"]["acct-biz"]["groups_error"] = "store is locked";
  useFixture(fixture);
  auto answer = serve(request("GET", "/v1/biz/groups/"));
  EXPECT_EQ(answer.result_int(), 502);
  EXPECT_EQ(json::parse(answer.body())["error"], "store is locked");
  // M9 has no media in the fixture, so the download itself fails.
  auto media = serve(request("GET", std::string("/v1/biz/groups/") + kTeam + "/messages/M9/media"));
  EXPECT_EQ(media.result_int(), 502);
  EXPECT_EQ(json::parse(media.body())["error"], "no media in message M9");
}

TEST_F(GroupApiTest, DownloadsMediaWithItsHeaders) {
  auto answer =
      serve(request("GET", std::string("/v1/biz/groups/") + kTeam + "/messages/M2/media"));
  ASSERT_EQ(answer.result_int(), 200) << answer.body();
  EXPECT_EQ(answer.body(), "JPEGDATA");
  EXPECT_EQ(answer[http::field::content_type], "image/jpeg");
  EXPECT_EQ(answer[http::field::content_disposition], "attachment; filename=\"photo.jpg\"");
  // The last argument is the directory the file was downloaded to. By the time serve() returns,
  // the bytes are in the answer and the directory must be gone.
  auto argv = calls("download").back();
  std::string output = argv.back();
  EXPECT_TRUE(output.ends_with("/"));
  EXPECT_FALSE(std::filesystem::exists(output)) << "the download directory is removed";
}

TEST_F(GroupApiTest, SendsTextAndFilesThroughThePacedQueue) {
  ApiConfig config;
  // Long enough to be measured between the two jobs; the fixture's usual 1 ms would prove nothing.
  config.sendGap = std::chrono::milliseconds(700);
  useFixture(baseFixture(), config);
  // The key is written "Text", so names are matched without regard to case. The blanks around the
  // message are kept, as the check of the arguments below shows.
  auto first = serve(
      request("POST", std::string("/v1/biz/groups/") + kTeam + "/send", R"({"Text":" hello "})"));
  ASSERT_EQ(first.result_int(), 202) << first.body();
  json job = json::parse(first.body());
  EXPECT_EQ(job["state"], "queued");
  EXPECT_EQ(job["kind"], "send");
  // This zero time means that the job is not done yet.
  EXPECT_EQ(job["done_at"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(job["job_id"].get<std::string>().size(), 16u);

  std::string boundary = "XyZ";
  // The text part holds only blanks, which alone would be nothing to send; with a file it is
  // accepted and becomes the caption. The file name contains a directory, of which only "a b.pdf"
  // may remain, and the part called "other" is ignored.
  std::string form =
      "--XyZ\r\nContent-Disposition: form-data; name=\"text\"\r\n\r\n  \r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"../a b.pdf\"\r\n"
      "Content-Type: application/pdf\r\n\r\nPDF\r\n--XyZ\r\nContent-Disposition: form-data; "
      "name=\"other\"\r\n\r\nbytes\r\n--XyZ--\r\n";
  auto second = serve(request("POST", std::string("/v1/biz/groups/") + kTeam + "/send", form,
                              "multipart/form-data; boundary=" + boundary));
  ASSERT_EQ(second.result_int(), 202) << second.body();

  json sent1 = waitForJob(job["job_id"], "sent");
  json sent2 = waitForJob(json::parse(second.body())["job_id"], "sent");
  EXPECT_EQ(sent1["state"], "sent");
  EXPECT_EQ(sent1["message_id"], "3EB0FAKE");
  EXPECT_EQ(sent2["state"], "sent") << sent2.dump();
  // The gap is taken from the times in the jobs, not from the polling, which is only accurate to
  // 50 ms.
  auto gap = *parseRFC3339(sent2["done_at"].get<std::string>()) -
             *parseRFC3339(sent1["done_at"].get<std::string>());
  EXPECT_GE(gap, std::chrono::milliseconds(700));

  auto sends = calls("send");
  ASSERT_EQ(sends.size(), 2u);
  std::vector<std::string> text(sends[0].end() - 5, sends[0].end());
  EXPECT_EQ(text, (std::vector<std::string>{"text", "--to", kTeam, "--message", " hello "}));
  // Skips the seven arguments before "file". After that, file[4] is the path of the stored upload
  // and file[6] the name shown to the recipient.
  std::vector<std::string> file(sends[1].begin() + 7, sends[1].end());
  // Guards the indexes up to 8 used below.
  ASSERT_GE(file.size(), 9u);
  EXPECT_EQ(file[0], "file");
  EXPECT_EQ(file[6], "a b.pdf");
  EXPECT_EQ(file[7], "--caption");
  EXPECT_EQ(file[8], "  ");
  EXPECT_FALSE(std::filesystem::exists(file[4])) << "the upload is removed with the job";
}

TEST_F(GroupApiTest, FailedSendsAndBadMultipartBodies) {
  json fixture = baseFixture();
  fixture["accounts"]["acct-biz"]["send_error"] = "not connected";
  useFixture(fixture);
  auto queued =
      serve(request("POST", std::string("/v1/biz/groups/") + kTeam + "/send", R"({"text":"x"})"));
  // Accepting a send says nothing about its success: the request got its 202, and wacli's error
  // shows up only in the job.
  json failed = waitForJob(json::parse(queued.body())["job_id"], "sent");
  EXPECT_EQ(failed["state"], "failed");
  EXPECT_EQ(failed["error"], "not connected");

  // In order: a form without its closing boundary, a body without any boundary, and an empty body.
  for (const std::string& body :
       {std::string("--b\r\nContent-Disposition: form-data; name=\"text\"\r\n\r\nx"),
        std::string("garbage"), std::string("")}) {
    auto answer = serve(request("POST", std::string("/v1/biz/groups/") + kTeam + "/send", body,
                                "multipart/form-data; boundary=b"));
    EXPECT_EQ(answer.result_int(), 400);
    EXPECT_EQ(json::parse(answer.body())["error"], "bad multipart body (max 100 MB)");
  }
  ApiRequest tooLarge = request("POST", std::string("/v1/biz/groups/") + kTeam + "/send", "{}");
  // The flag alone must cause the refusal: "{}" is valid JSON and would otherwise be answered with
  // "nothing to send".
  tooLarge.bodyTooLarge = true;
  EXPECT_EQ(json::parse(serve(tooLarge).body())["error"], "bad json");
}

TEST_F(GroupApiTest, CreatesGroupsOrFindsTheExistingOne) {
  // Names are compared without outer blanks and without regard to case, so "  family" finds "
  // Family ". The answer is an immediate 200 with the name as asked for, trimmed, and no job is
  // made.
  auto existing = serve(request("POST", "/v1/biz/groups/", R"({"name":"  family"})"));
  EXPECT_EQ(existing.result_int(), 200);
  EXPECT_EQ(existing.body(),
            std::string(R"({"created":false,"jid":")") + kOther + R"(","name":"family"})" + "\n");

  json fixture = baseFixture();
  // "Team" and "TEAM" now both match "team". The API does not choose between them but returns both
  // JIDs.
  fixture["accounts"]["acct-biz"]["groups"].push_back({{"JID", "3@g.us"}, {"Name", "TEAM"}});
  useFixture(fixture);
  auto ambiguous = serve(request("POST", "/v1/biz/groups/", R"({"name":"team"})"));
  EXPECT_EQ(ambiguous.result_int(), 409);
  EXPECT_EQ(json::parse(ambiguous.body()),
            json({{"error", "several groups have that name"}, {"jids", {kTeam, "3@g.us"}}}));

  auto created =
      serve(request("POST", "/v1/biz/groups/",
                    R"({"name":"New","members":["+15550100","+4930123456"],"description":"d"})"));
  ASSERT_EQ(created.result_int(), 202) << created.body();
  json job = waitForJob(json::parse(created.body())["job_id"], "done");
  EXPECT_EQ(job["state"], "done") << job.dump();
  EXPECT_EQ(job["jid"], "120363999@g.us");
  EXPECT_EQ(job["created"], true);
  EXPECT_EQ(job["group"], "");
  // Only the real creation asked for the exclusive operation. The list is kept across
  // useFixture(), so an entry from either of the earlier requests would show here.
  EXPECT_EQ(exclusiveLabels_, std::vector<std::string>{"biz"});
  auto creates = calls("create");
  ASSERT_EQ(creates.size(), 1u);
  // Each member gets a --user option of its own, in the order given.
  std::vector<std::string> tail(creates[0].end() - 6, creates[0].end());
  EXPECT_EQ(tail, (std::vector<std::string>{"--name", "New", "--user", "+15550100", "--user",
                                            "+4930123456"}));
  // The description is set by a separate wacli call, not by an option of the creation.
  EXPECT_EQ(calls("description").size(), 1u);
}

TEST_F(GroupApiTest, FetchesUrlAttachmentsUpToTheLimit) {
  testing::HttpTestServer files;
  // Bodies of exactly the limit and one byte more, made up as they are sent.
  auto serveBytes = [](std::size_t size) {
    return [size](const httplib::Request&, httplib::Response& res) {
      // The body is produced in pieces of at most 64 KiB, so the test does not have to hold a
      // whole attachment in memory. The smaller of length and chunk size keeps the last piece from
      // running past the announced size.
      res.set_content_provider(size, "application/octet-stream",
                               [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 static const std::string chunk(64 * 1024, 'a');
                                 (void)offset;
                                 sink.write(chunk.data(), std::min(length, chunk.size()));
                                 return true;
                               });
    };
  };
  // A file of exactly the limit must pass and one byte more must not, which settles on which side
  // the limit itself lies.
  files.server().Get("/docs/report.pdf", serveBytes(kAttachmentLimit));
  files.server().Get("/big", serveBytes(kAttachmentLimit + 1));
  files.server().Get("/gone",
                     [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  // Nothing needs to listen at this address, because the fetch must refuse it before connecting.
  files.server().Get("/to-the-gateway", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://[::1]:14320/status");
  });
  files.start();
  auto send = [&](const std::string& url) {
    return serve(request("POST", std::string("/v1/biz/groups/") + kTeam + "/send",
                         json{{"url", url}}.dump()));
  };
  // Loopback is refused until it is opened.
  auto closed = send(files.url("/docs/report.pdf"));
  EXPECT_EQ(closed.result_int(), 400);
  EXPECT_EQ(json::parse(closed.body())["error"],
            "url refused: 127.0.0.1 is a loopback, link-local, private, multicast or unspecified "
            "address (eqo serve --api-fetch-allow opens a range)");
  ApiConfig opened;
  // Opens only the IPv4 loopback range, so the file server can be reached while the redirect to
  // the IPv6 address ::1 stays refused.
  opened.fetchPolicy = FetchPolicy({*parseIpRange("127.0.0.0/8")});
  useFixture(baseFixture(), opened);
  // The redirect's target is checked too.
  auto redirected = send(files.url("/to-the-gateway"));
  EXPECT_EQ(redirected.result_int(), 400);
  EXPECT_EQ(json::parse(redirected.body())["error"],
            "url refused: ::1 is a loopback, link-local, private, multicast or unspecified "
            "address (eqo serve --api-fetch-allow opens a range)");
  auto big = send(files.url("/big"));
  EXPECT_EQ(big.result_int(), 400);
  EXPECT_EQ(json::parse(big.body())["error"], "attachment over 100 MB");
  auto gone = send(files.url("/gone"));
  EXPECT_EQ(json::parse(gone.body())["error"], "fetch failed: HTTP 404");
  auto fine = send(files.url("/docs/report.pdf"));
  ASSERT_EQ(fine.result_int(), 202) << fine.body();
  json job = waitForJob(json::parse(fine.body())["job_id"], "sent");
  EXPECT_EQ(job["state"], "sent");
  // There is no text and so no caption, which makes the file name the last argument. It is taken
  // from the last part of the URL's path.
  auto argv = calls("send").back();
  EXPECT_EQ(argv.back(), "report.pdf");
}

TEST_F(GroupApiTest, FullQueueRefusesAndKeepsTheFailedJob) {
  json fixture = baseFixture();
  // Three seconds keep the first job in its sending state while the loop below fills the queue.
  fixture["accounts"]["acct-biz"]["send_delay_ms"] = 3000;
  useFixture(fixture);
  std::string target = std::string("/v1/biz/groups/") + kTeam + "/send";
  auto first = serve(request("POST", target, R"({"text":"busy"})"));
  // The first job must have left the queue before the filling starts. If it still held a place,
  // the last of the kQueueCapacity requests below would be refused.
  waitForJob(json::parse(first.body())["job_id"], "sending");
  for (std::size_t i = 0; i < kQueueCapacity; ++i) {
    ASSERT_EQ(serve(request("POST", target, R"({"text":"w"})")).result_int(), 202) << i;
  }
  auto refused = serve(request("POST", target, R"({"text":"one too many"})"));
  EXPECT_EQ(refused.result_int(), 503);
  EXPECT_EQ(json::parse(refused.body())["error"], "send queue is full");
}

}  // namespace
}  // namespace eqo::gateway::api

namespace eqo::gateway::api {
namespace {

// Builds on GroupApiTest, so the tools run against the same API, fixture and wacli log as the HTTP
// routes do.
class McpTest : public GroupApiTest {
 protected:
  // Makes a new endpoint for each request, so no test can depend on state kept from an earlier
  // one; initialize need not come first.
  json rpc(const std::string& body, int status = 200) {
    McpEndpoint mcp(*api_);
    auto answer = mcp.handle(context_, request("POST", "/mcp", body));
    EXPECT_EQ(answer.result_int(), status) << body;
    return json::parse(answer.body(), nullptr, false);
  }
  // Returns only the result. A failing tool is reported there, with isError set to true; a
  // protocol error has no result and gives null here, so tests for those use rpc().
  json call(const std::string& tool, const json& arguments) {
    json result = rpc(json{{"jsonrpc", "2.0"},
                           {"id", 1},
                           {"method", "tools/call"},
                           {"params", {{"name", tool}, {"arguments", arguments}}}}
                          .dump());
    return result["result"];
  }
};

TEST_F(McpTest, ProtocolMethodsAndErrors) {
  json init = rpc(
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
  // An id of 0 is a real id, so the request is answered and not taken for a notification.
  EXPECT_EQ(init["id"], 0);
  EXPECT_FALSE(init.contains("error"));
  // The client asks for a newer version than the endpoint speaks. It is answered with the version
  // the endpoint supports, not with an error.
  EXPECT_EQ(init["result"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(init["result"]["capabilities"], json({{"tools", json::object()}}));
  EXPECT_EQ(init["result"]["serverInfo"], json({{"name", "eqo-whatsapp"}, {"version", "1"}}));

  EXPECT_EQ(rpc(R"({"jsonrpc":"2.0","id":"abc","method":"ping"})"),
            json({{"jsonrpc", "2.0"}, {"id", "abc"}, {"result", json::object()}}));
  EXPECT_EQ(rpc(R"({"jsonrpc":"2.0","id":7,"method":"resources/list"})"),
            json({{"jsonrpc", "2.0"},
                  {"id", 7},
                  {"error", {{"code", -32601}, {"message", "method not found: resources/list"}}}}));
  // An array is valid JSON but not valid as the params of a tool call, so the code is for bad
  // params, not for a parse error.
  EXPECT_EQ(rpc(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":[1]})")["error"]["code"],
            -32602);
  EXPECT_EQ(rpc("not json", 400),
            json({{"jsonrpc", "2.0"},
                  {"id", nullptr},
                  {"error", {{"code", -32700}, {"message", "parse error"}}}}));
  // A batch of requests is not supported and gets the same answer as text that is not JSON.
  EXPECT_EQ(rpc(R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", 400)["error"]["code"], -32700);

  McpEndpoint mcp(*api_);
  // A message without an id is a notification: it gets 202 and an empty body, even for a method
  // that would normally return a result.
  auto notice =
      mcp.handle(context_, request("POST", "/mcp", R"({"jsonrpc":"2.0","method":"tools/list"})"));
  EXPECT_EQ(notice.result_int(), 202);
  EXPECT_TRUE(notice.body().empty());
  auto get = mcp.handle(context_, request("GET", "/mcp"));
  EXPECT_EQ(get.result_int(), 405);
  EXPECT_EQ(get[http::field::allow], "POST");
}

TEST_F(McpTest, ListsTheToolsInOrder) {
  json tools = rpc(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})")["result"]["tools"];
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t["name"]);
  EXPECT_EQ(names,
            (std::vector<std::string>{"status", "list_groups", "read_group", "read_group_after",
                                      "send_to_group", "job_status", "download_media"}));
  // A tool without parameters still has to list an empty properties object and an empty required
  // array; neither may be null or left out.
  EXPECT_EQ(
      tools[0]["inputSchema"],
      json({{"type", "object"}, {"properties", json::object()}, {"required", json::array()}}));
  EXPECT_EQ(tools[2]["inputSchema"]["properties"]["limit"]["type"], "integer");
}

TEST_F(McpTest, ToolsReplayTheRoutes) {
  json listed = call("list_groups", {{"handle", "whatsapp:biz"}});
  EXPECT_EQ(listed["isError"], false);
  EXPECT_EQ(json::parse(listed["content"][0]["text"].get<std::string>())["handle"], "whatsapp:biz");

  // The group is given by name, without regard to case, and the limit 10.9 is cut down to 10.
  call("read_group", {{"handle", "biz"}, {"group", "team"}, {"limit", 10.9}});
  EXPECT_EQ(calls("list").back().back(), "10");
  // A limit given as a string is ignored, not converted, so wacli gets the default of 50.
  call("read_group", {{"handle", "biz"}, {"group", kTeam}, {"limit", "10"}});
  EXPECT_EQ(calls("list").back().back(), "50");

  json unknown = call("nope", json::object());
  EXPECT_EQ(unknown["isError"], true);
  EXPECT_EQ(unknown["content"][0]["text"], "unknown tool nope");
  json noGroup = call("read_group", {{"handle", "biz"}, {"group", "Nobody"}});
  EXPECT_EQ(noGroup["content"][0]["text"], "no group named \"Nobody\" (see list_groups)");

  json sent = call("send_to_group", {{"handle", "biz"},
                                     {"group", "Team"},
                                     {"text", "hi"},
                                     {"attachment_b64", "UERG"},
                                     {"filename", "x/r.pdf"}});
  ASSERT_EQ(sent["isError"], false) << sent.dump();
  // The route's JSON answer is carried as a string inside the tool's content, so it has to be
  // parsed a second time.
  json job = json::parse(sent["content"][0]["text"].get<std::string>());
  json status = call("job_status", {{"job_id", job["job_id"]}});
  EXPECT_EQ(json::parse(status["content"][0]["text"].get<std::string>())["job_id"], job["job_id"]);
  EXPECT_EQ(
      call("send_to_group",
           {{"handle", "biz"}, {"group", kTeam}, {"attachment_b64", "!!"}})["content"][0]["text"],
      "attachment_b64 is not valid base64");

  json media = call("download_media", {{"handle", "biz"}, {"group", kTeam}, {"msg_id", "M2"}});
  json file = json::parse(media["content"][0]["text"].get<std::string>());
  EXPECT_EQ(file["base64"], "SlBFR0RBVEE=");
  // Counts the bytes of the file itself, the eight of "JPEGDATA", not the twelve characters of its
  // base64 form.
  EXPECT_EQ(file["bytes"], 8);
  EXPECT_EQ(file["content_type"], "image/jpeg");
  EXPECT_EQ(file["url"],
            std::string("http://127.0.0.1:14321/v1/biz/groups/") + kTeam + "/messages/M2/media");

  // The arguments may be missing altogether when the tool needs none.
  json withoutArguments =
      rpc(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"status"}})");
  EXPECT_EQ(withoutArguments["result"]["isError"], false);
}

// Gives balanced brackets, so nested(3) is "[[[]]]": valid JSON whose only peculiarity is its
// depth.
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST_F(McpTest, DeeplyNestedRequestsAreRefusedAsParseErrors) {
  json parseError = {{"jsonrpc", "2.0"},
                     {"id", nullptr},
                     {"error", {{"code", -32700}, {"message", "parse error"}}}};
  // The depth is tested in two places, the id and the tool's arguments. 65 is moderately too deep;
  // 50,000 is a depth at which a recursive reader could run out of stack.
  for (std::size_t depth : {65u, 50'000u}) {
    EXPECT_EQ(rpc(R"({"jsonrpc":"2.0","id":)" + nested(depth) + R"(,"method":"ping"})", 400),
              parseError)
        << depth;
    EXPECT_EQ(rpc(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"status",)"
                  R"("arguments":{"a":)" +
                      nested(depth) + "}}}",
                  400),
              parseError)
        << depth;
  }
  // Brackets inside strings are text, not nesting.
  json inString = rpc(R"({"jsonrpc":"2.0","id":")" + nested(100) + R"(\"","method":"ping"})");
  EXPECT_EQ(inString["id"], nested(100) + "\"");
  // With the request's own braces this makes 63 levels, which is still accepted.
  EXPECT_EQ(rpc(R"({"jsonrpc":"2.0","id":)" + nested(62) + R"(,"method":"ping"})")["result"],
            json::object());
}

TEST_F(McpTest, IdsComeBackExactlyAsWritten) {
  McpEndpoint mcp(*api_);
  struct Case {
    std::string written;
    std::string echoed;
  };
  // The id is copied from the text of the request. Read as a floating-point number, 1.50 would
  // come back as 1.5 and the 30-digit number would lose digits. Blanks around the value are
  // dropped, those inside an array are kept.
  std::vector<Case> cases = {
      {"1.50", "1.50"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {" -0.0e+00 ", "-0.0e+00"},
      {R"("abc")", R"("abc")"},
      {R"([ 1, "x" ])", R"([ 1, "x" ])"},
  };
  for (const auto& c : cases) {
    std::string body = R"({"jsonrpc":"2.0","id":)" + c.written + R"(,"method":"ping"})";
    auto answer = mcp.handle(context_, request("POST", "/mcp", body));
    EXPECT_EQ(answer.body(), R"({"jsonrpc":"2.0","id":)" + c.echoed +
                                 R"(,"result":{}})"
                                 "\n")
        << c.written;
  }
  // With the key repeated the last one counts, as when parsing; an escaped
  // key is the same key.
  auto repeated =
      mcp.handle(context_, request("POST", "/mcp", R"({"id":1,"method":"ping","\u0069d":2.50})"));
  EXPECT_EQ(repeated.body(), R"({"jsonrpc":"2.0","id":2.50,"result":{}})"
                             "\n");
}

TEST_F(McpTest, LimitsThatDoNotFitAreBadParams) {
  // None of these fits a signed 64-bit integer: 18446744073709551615 is 2^64 - 1, and 9.3e18 is
  // just above the largest value of about 9.22e18. Converting them unchecked would be undefined or
  // give another number.
  for (const char* limit : {"1e300", "-1e300", "18446744073709551615", "9.3e18"}) {
    json answer =
        rpc(std::string(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":)"
                        R"("read_group","arguments":{"handle":"biz","group":"120363001@g.us",)"
                        R"("limit":)") +
            limit + "}}}");
    EXPECT_EQ(answer["error"], json({{"code", -32602}, {"message", "bad params"}})) << limit;
  }
  // -3.7 does fit and is cut to -3, so it gets as far as the route, whose own range check refuses
  // it. The error therefore arrives as a tool result, not as a protocol error.
  json negative = call("read_group", {{"handle", "biz"}, {"group", kTeam}, {"limit", -3.7}});
  EXPECT_EQ(negative["isError"], true);
  EXPECT_EQ(json::parse(negative["content"][0]["text"].get<std::string>())["error"],
            "limit must be 1-1000");
}

TEST_F(GroupApiTest, DeeplyNestedBodiesAreBadJson) {
  // The text alone would make a valid message, so the refusal can come only from the depth of the
  // unrelated key "x".
  std::string deep = R"({"text":"hi","x":)" + nested(10'000) + "}";
  std::string send = std::string("/v1/biz/groups/") + kTeam + "/send";
  for (const auto& target : {send, std::string("/v1/biz/groups/")}) {
    auto answer = serve(request("POST", target, deep));
    EXPECT_EQ(answer.result_int(), 400) << target;
    EXPECT_EQ(answer.body(), "{\"error\":\"bad json\"}\n") << target;
  }
}

// The token is checked by serve() itself, so a request handed to it directly is refused too.
TEST_F(McpTest, TokenIsCheckedInsideToo) {
  ApiConfig config;
  config.apiToken = "tok";
  useFixture(baseFixture(), config);
  ApiRequest wrong = request("GET", "/v1/status");
  wrong.authorization = "Bearer nope";
  EXPECT_EQ(api_->serve(context_, wrong).result_int(), 401);
  ApiRequest right = request("GET", "/v1/status");
  right.authorization = "Bearer tok";
  // This host differs from the configured address; with the right token the request is served all
  // the same.
  right.host = "gateway.example:14321";
  EXPECT_EQ(api_->serve(context_, right).result_int(), 200);
  // refuse() must come to the same 401 when it is asked on its own.
  EXPECT_EQ(api_->refuse(wrong, false)->result_int(), 401);
}

}  // namespace
}  // namespace eqo::gateway::api
