// A stand-in for gh that follows the contract eqo relies on.
//
// Fixture (FAKE_GH_FIXTURE), all keys optional:
// {
//   "tokens": {"<login>": "<token>"},     // gh auth token --user <login>
//   "hosts": ["<login>", ...],            // logins of `gh auth status`
//   "status_json_unsupported": false,     // `--json hosts` fails like an old gh
//   "version": "2.62.0",                  // `gh --version`; below 2.40 it acts as that
//                                         // old gh (Debian's 2.23): no --user, no --json,
//                                         // one login per host, kept in hosts.yml of its
//                                         // config directory (GH_CONFIG_DIR, else
//                                         // $XDG_CONFIG_HOME/gh, else ~/.config/gh):
//                                         //   github.com:
//                                         //       user: <login>
//                                         //       oauth_token: <token>
//                                         // `gh auth token` prints that token; "tokens" and
//                                         // "hosts" are not used
//   "issues": {"<login>": [ {issue objects as gh search issues --json prints} ]},
//                                         // gh search issues <query> --involves <login>:
//                                         // those whose title holds the query, up to --limit
//   "overrides": [ see fake_tool.hpp ]
// }
// Any other command prints {"acting_as": <login whose token is GH_TOKEN>,
// "argv": [...]} and exits 0.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../common/fake_tool.hpp"

namespace {

using fake::json;

// Before 2.40 gh had one account per host and no `auth token --user`.
bool olderThan240(const std::string& version) {
  int major = 0, minor = 0;
  return std::sscanf(version.c_str(), "%d.%d", &major, &minor) == 2 &&
         (major < 2 || (major == 2 && minor < 40));
}

const std::vector<std::string> kRecorded{"EQO_MASTER_KEY",
                                         "GH_TOKEN",
                                         "GH_PROMPT_DISABLED",
                                         "GITHUB_TOKEN",
                                         "GH_ENTERPRISE_TOKEN",
                                         "GITHUB_ENTERPRISE_TOKEN",
                                         "GH_HOST",
                                         "GH_CONFIG_DIR",
                                         "WACLI_READONLY"};

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string configDir() {
  if (auto dir = environment("GH_CONFIG_DIR"); !dir.empty()) return dir;
  if (auto xdg = environment("XDG_CONFIG_HOME"); !xdg.empty()) return xdg + "/gh";
  return environment("HOME") + "/.config/gh";
}

struct OldHost {
  std::string user;
  std::string token;
};

// The github.com entry of hosts.yml as gh 2.23 writes it: a top-level host
// key with its settings indented beneath.
OldHost oldGitHubHost() {
  std::ifstream in(configDir() + "/hosts.yml");
  OldHost host;
  bool inGitHub = false;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] != ' ') {
      inGitHub = line == "github.com:";
      continue;
    }
    if (!inGitHub) continue;
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(line.find_first_not_of(' '), colon - line.find_first_not_of(' '));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    if (key == "user") host.user = value;
    if (key == "oauth_token") host.token = value;
  }
  return host;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> all(argv, argv + argc);
  fake::logInvocation("gh", all, kRecorded);
  json fixture = fake::loadFixture("FAKE_GH_FIXTURE");
  fake::applyOverride(fixture, args);
  json tokens = fixture.value("tokens", json::object());
  std::vector<std::string> hosts = fixture.value("hosts", std::vector<std::string>{});
  const std::string version = fixture.value("version", "2.62.0");
  const bool old = olderThan240(version);

  if (args == std::vector<std::string>{"--version"}) {
    fake::answer("gh version " + version +
                     " (2024-01-01)\nhttps://github.com/cli/cli/releases/tag/v" + version + "\n",
                 "", 0);
  }
  if (old && args.size() >= 2 && args[0] == "auth" && (args[1] == "token" || args[1] == "status")) {
    for (const auto& arg : args) {
      if (arg == "--user" || arg == "-u" || arg == "--json") {
        fake::answer("", "unknown flag: " + arg + "\n\nUsage:  gh auth " + args[1] + " [flags]\n",
                     1);
      }
    }
    OldHost github = oldGitHubHost();
    if (args.size() == 2 && args[1] == "token") {
      if (github.token.empty()) fake::answer("", "no oauth token\n", 1);
      fake::answer(github.token + "\n", "", 0);
    }
    if (args[1] == "status") {
      if (github.user.empty()) {
        fake::answer("",
                     "You are not logged into any GitHub hosts. Run gh auth login to "
                     "authenticate.\n",
                     1);
      }
      fake::answer("",
                   "github.com\n  \u2713 Logged in to github.com as " + github.user + " (" +
                       configDir() + "/hosts.yml)\n",
                   0);
    }
  }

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
    if (old && !oldGitHubHost().token.empty() && oldGitHubHost().token == token) {
      actingAs = oldGitHubHost().user;
    }
  }
  fake::answer(json{{"acting_as", actingAs}, {"argv", args}}.dump() + "\n", "", 0);
}
