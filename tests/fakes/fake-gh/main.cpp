// A stand-in for gh that follows the contract eqo relies on.
//
// Fixture (FAKE_GH_FIXTURE), all keys optional:
// {
//   "tokens": {"<login>": "<token>"},     // gh auth token --user <login>
//   "hosts": ["<login>", ...],            // logins of `gh auth status`
//   "status_json_unsupported": false,     // `--json hosts` fails like an old gh
//   "issues": {"<login>": [ {issue objects as gh search issues --json prints} ]},
//                                         // gh search issues <query> --involves <login>:
//                                         // those whose title holds the query, up to --limit
//   "overrides": [ see fake_tool.hpp ]
// }
// Any other command prints {"acting_as": <login whose token is GH_TOKEN>,
// "argv": [...]} and exits 0.
#include <string>
#include <vector>

#include "../common/fake_tool.hpp"

namespace {

using fake::json;

const std::vector<std::string> kRecorded{"GH_TOKEN",
                                         "GH_PROMPT_DISABLED",
                                         "GITHUB_TOKEN",
                                         "GH_ENTERPRISE_TOKEN",
                                         "GITHUB_ENTERPRISE_TOKEN",
                                         "GH_HOST",
                                         "GH_CONFIG_DIR",
                                         "WACLI_READONLY"};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> all(argv, argv + argc);
  fake::logInvocation("gh", all, kRecorded);
  json fixture = fake::loadFixture("FAKE_GH_FIXTURE");
  fake::applyOverride(fixture, args);
  json tokens = fixture.value("tokens", json::object());
  std::vector<std::string> hosts = fixture.value("hosts", std::vector<std::string>{});

  if (args.size() == 4 && args[0] == "auth" && args[1] == "token" &&
      (args[2] == "--user" || args[2] == "-u")) {
    if (!tokens.contains(args[3])) {
      fake::answer("", "no oauth token found for github.com account " + args[3] + "\n", 1);
    }
    fake::answer(tokens[args[3]].get<std::string>() + "\n", "", 0);
  }
  if (args == std::vector<std::string>{"auth", "status", "--json", "hosts"}) {
    if (fixture.value("status_json_unsupported", false)) {
      fake::answer("", "unknown flag: --json\n", 1);
    }
    json list = json::array();
    for (const auto& login : hosts) list.push_back({{"login", login}, {"host", "github.com"}});
    json doc = {{"hosts", json::object()}};
    if (!hosts.empty()) doc["hosts"]["github.com"] = list;
    fake::answer(doc.dump() + "\n", "", 0);
  }
  if (args == std::vector<std::string>{"auth", "status"}) {
    std::string text = "github.com\n";
    for (const auto& login : hosts) {
      text += "  \u2713 Logged in to github.com account " + login + " (keyring)\n";
    }
    fake::answer("", text, hosts.empty() ? 1 : 0);
  }
  if (args == std::vector<std::string>{"auth", "login"}) {
    fake::answer("", "! First copy your one-time code: FAKE-CODE\n", 0);
  }

  if (args.size() >= 3 && args[0] == "search" && args[1] == "issues") {
    std::string query = args[2], involves, limit = "30";
    for (std::size_t i = 3; i + 1 < args.size(); ++i) {
      if (args[i] == "--involves") involves = args[i + 1];
      if (args[i] == "--limit") limit = args[i + 1];
    }
    json found = json::array();
    for (const auto& issue :
         fixture.value("issues", json::object()).value(involves, json::array())) {
      if (issue.value("title", "").find(query) == std::string::npos) continue;
      if (found.size() < std::stoul(limit)) found.push_back(issue);
    }
    fake::answer(found.dump() + "\n", "", 0);
  }

  std::string actingAs;
  if (const char* token = std::getenv("GH_TOKEN")) {
    for (const auto& [login, value] : tokens.items()) {
      if (value == token) actingAs = login;
    }
  }
  fake::answer(json{{"acting_as", actingAs}, {"argv", args}}.dump() + "\n", "", 0);
}
