// A stand-in for wacli that follows the contract eqo relies on.
//
// Fixture (FAKE_WACLI_FIXTURE), all keys optional:
// {
//   "accounts": {
//     "<name>": {
//       "authenticated": true, "phone": "15550100", "linked_jid": "...",
//       "lock_held": false, "lock_owner_pid": 0,   // a pid > 0 implies held
//       "store": {"messages": 3, "last_sync_at": "...", "last_activity_at": "..."},
//       "messages": [ {message objects as wacli prints them} ],
//       "chats": [ {"jid": "...", "kind": "dm", "name": "..."} ],
//       "chats_error": "", "chats_delay_ms": 0,    // when set, chats list fails with it
//       "search_error": "", "search_delay_ms": 0,  // messages search / list --chat
//       "pair_code": "ABCD-EFGH", "pair_exit": 0,   // auth --phone <digits>
//       "logout_exit": 0,                          // auth logout
//       "send_error": "",                          // when set, send fails with it
//       "groups": [ {"JID": "...@g.us", "Name": "..."} ], "groups_error": "",
//       "media": {"<msg id>": {"name": "a.jpg", "content": "...", "mime_type": "image/jpeg",
//                              "report_path": "",  // report this path instead
//                              "link_to": "",      // write a symlink to this path instead
//                              "size": 0}},        // write this many bytes instead
//       "created_jid": "...@g.us", "description_error": "", "send_delay_ms": 0
//     }
//   },
//   "sync_delay_ms": 0, "sync_exit": 0,
//   "follow": {                 // sync --follow, per account name or "*"
//     "<name>": {
//       "wait_for_file": "",         // post only once this file exists
//       "events": ["<body>", ...],   // posted signed to --webhook, in order
//       "interval_ms": 0,            // between two events
//       "exit": null,                // exit with this status after the events;
//                                    // null: run until a signal ends it
//       "ignore_term": false,        // SIGTERM does nothing (only SIGKILL ends it)
//       "spam_bytes": 0              // write this much to stdout first
//     }
//   },
//   The posting answers go, one line each ("<status> <body>"), to the file
//   FAKE_WACLI_POSTS when that is set.
//   "overrides": [ see fake_tool.hpp ]
// }
#include <cctype>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include <httplib.h>

#include "../common/fake_tool.hpp"
#include "crypto/digest.hpp"
#include "util/fd.hpp"

namespace {

using fake::json;

struct Call {
  bool json = false;
  bool readOnly = false;
  std::string account;
  bool hasAccount = false;
  std::vector<std::string> words;  // the subcommand and its own flags
};

Call parse(const std::vector<std::string>& args) {
  Call call;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--json") {
      call.json = true;
    } else if (a == "--read-only") {
      call.readOnly = true;
    } else if (a == "--events") {
    } else if (a == "--account" && i + 1 < args.size()) {
      call.account = args[++i];
      call.hasAccount = true;
    } else if (a.starts_with("--account=")) {
      call.account = a.substr(10);
      call.hasAccount = true;
    } else if (a == "--timeout" && i + 1 < args.size()) {
      ++i;
    } else {
      break;
    }
  }
  call.words.assign(args.begin() + static_cast<long>(i), args.end());
  const char* env = std::getenv("WACLI_READONLY");
  if (env != nullptr && std::string(env) == "1") call.readOnly = true;
  return call;
}

// The value after `flag` among the words, or empty.
std::string flagValue(const std::vector<std::string>& words, const std::string& flag) {
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == flag) return words[i + 1];
  }
  return "";
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The account's messages that `messages search <query>` or `messages list
// --chat` selects: text containing the query (any case), --chat and --from
// matching ChatJID and SenderJID, at most --limit of them.
json selectMessages(const json& account, const std::vector<std::string>& words, bool search) {
  const std::string query = search && words.size() > 2 ? lower(words[2]) : "";
  const std::string chat = flagValue(words, "--chat");
  const std::string from = flagValue(words, "--from");
  const std::string limitText = flagValue(words, "--limit");
  const std::size_t limit = limitText.empty() ? 1000 : std::stoul(limitText);
  json out = json::array();
  for (const auto& message : account.value("messages", json::array())) {
    std::string text = lower(message.value("Text", "") + " " + message.value("DisplayText", ""));
    if (!query.empty() && text.find(query) == std::string::npos) continue;
    if (!chat.empty() && message.value("ChatJID", "") != chat) continue;
    if (!from.empty() && message.value("SenderJID", "") != from) continue;
    if (out.size() < limit) out.push_back(message);
  }
  return out;
}

bool startsWith(const std::vector<std::string>& words, std::initializer_list<const char*> prefix) {
  if (words.size() < prefix.size()) return false;
  std::size_t i = 0;
  for (const char* p : prefix) {
    if (words[i++] != p) return false;
  }
  return true;
}

[[noreturn]] void ok(const Call& call, const json& data, const std::string& text) {
  if (call.json) {
    fake::answer(json{{"success", true}, {"data", data}, {"error", ""}}.dump() + "\n", "", 0);
  }
  fake::answer(text, "", 0);
}

[[noreturn]] void failWith(const Call& call, const std::string& message) {
  if (call.json) {
    fake::answer(json{{"success", false}, {"data", nullptr}, {"error", message}}.dump() + "\n", "",
                 1);
  }
  fake::answer("", "wacli: " + message + "\n", 1);
}

json doctorData(const json& account) {
  int pid = account.value("lock_owner_pid", 0);
  return json{{"lock_held", account.value("lock_held", false) || pid > 0},
              {"lock_owner_pid", pid},
              {"authenticated", account.value("authenticated", false)},
              {"linked_jid", account.value("linked_jid", "")},
              {"store", account.value("store", json::object())}};
}

void recordPost(const std::string& line) {
  const char* path = std::getenv("FAKE_WACLI_POSTS");
  if (path == nullptr || *path == '\0') return;
  eqo::Fd fd(::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return;
  std::string text = line + "\n";
  [[maybe_unused]] auto n = ::write(fd.get(), text.data(), text.size());
}

// A syncer: posts the scripted events to the webhook, signed with the
// secret, then exits or stays until stopped.
[[noreturn]] void follow(const Call& call, const json& fixture) {
  json all = fixture.value("follow", json::object());
  json script = all.contains(call.account) ? all[call.account] : all.value("*", json::object());
  if (script.value("ignore_term", false)) std::signal(SIGTERM, SIG_IGN);
  if (long spam = script.value("spam_bytes", 0L); spam > 0) {
    std::string chunk(64 * 1024, 'x');
    for (long written = 0; written < spam; written += static_cast<long>(chunk.size())) {
      std::cout << chunk;
    }
    std::cout << std::flush;
  }
  if (std::string gate = script.value("wait_for_file", ""); !gate.empty()) {
    while (::access(gate.c_str(), F_OK) != 0) fake::sleepMs(10);
  }
  std::string webhook = flagValue(call.words, "--webhook");
  std::string secret = flagValue(call.words, "--webhook-secret");
  std::size_t scheme = webhook.find("://");
  std::size_t slash = webhook.find('/', scheme + 3);
  httplib::Client client(webhook.substr(0, slash));
  std::string path = webhook.substr(slash);
  for (const auto& event : script.value("events", json::array())) {
    std::string body = event.get<std::string>();
    std::string signature =
        "sha256=" + eqo::crypto::hexEncode(eqo::crypto::hmacSha256(secret, body));
    auto result = client.Post(path, {{"X-Wacli-Signature", signature}}, body, "application/json");
    recordPost(result ? std::to_string(result->status) + " " + result->body : "error");
    fake::sleepMs(script.value("interval_ms", 0L));
  }
  if (script.contains("exit") && !script["exit"].is_null()) {
    fake::answer("", "sync ended\n", script["exit"].get<int>());
  }
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> all(argv, argv + argc);
  fake::logInvocation("wacli", all, {"WACLI_READONLY", "GH_TOKEN", "EQO_MASTER_KEY"});
  json fixture = fake::loadFixture("FAKE_WACLI_FIXTURE");
  fake::applyOverride(fixture, args);

  Call call = parse(args);
  json accounts = fixture.value("accounts", json::object());
  const auto& w = call.words;

  if (startsWith(w, {"accounts", "list"})) {
    json list = json::array();
    std::string text;
    for (const auto& [name, entry] : accounts.items()) {
      list.push_back({{"name", name}});
      text += name + "\n";
    }
    ok(call, json{{"accounts", list}}, text);
  }

  json account = json::object();
  if (call.hasAccount) {
    if (!accounts.contains(call.account)) failWith(call, "account not found: " + call.account);
    account = accounts[call.account];
  }

  if (startsWith(w, {"auth", "status"})) {
    ok(call,
       json{{"authenticated", account.value("authenticated", false)},
            {"phone", account.value("phone", "")}},
       account.value("authenticated", false) ? "authenticated\n" : "not authenticated\n");
  }
  if (startsWith(w, {"auth", "logout"})) {
    int code = account.value("logout_exit", 0);
    fake::answer(code == 0 ? "logged out\n" : "", code == 0 ? "" : "logout failed: no session\n",
                 code);
  }
  if (startsWith(w, {"auth", "--phone"}) && w.size() >= 3) {
    // Pairing by phone number: progress text and events on standard error,
    // as `--events` makes wacli print them.
    json event = {{"event", "pair_code"},
                  {"data", {{"code", account.value("pair_code", "ABCD-EFGH")}}}};
    std::string err = "requesting a pairing code for +" + w[2] + "\n" + event.dump() + "\n" +
                      json{{"event", "connected"}, {"data", json::object()}}.dump() + "\n";
    int code = account.value("pair_exit", 0);
    fake::answer(code == 0 ? "paired\n" : "", err + (code == 0 ? "" : "pairing timed out\n"), code);
  }
  if (w.size() == 1 && w[0] == "auth") {
    fake::answer("[QR code for " + call.account + "]\npaired\n", "", 0);
  }
  if (startsWith(w, {"doctor"})) {
    json data = doctorData(account);
    std::string text = "ACCOUNT " + call.account + "\n";
    if (data["lock_owner_pid"].get<int>() > 0) {
      text += "LOCK_OWNER_PID " + std::to_string(data["lock_owner_pid"].get<int>()) + "\n";
    }
    ok(call, data, text);
  }
  const bool search = startsWith(w, {"messages", "search"});
  if (search || (startsWith(w, {"messages", "list"}) && !flagValue(w, "--chat").empty())) {
    fake::sleepMs(account.value("search_delay_ms", 0L));
    if (std::string error = account.value("search_error", ""); !error.empty()) {
      failWith(call, error);
    }
    ok(call, json{{"messages", selectMessages(account, w, search)}}, "messages\n");
  }
  if (startsWith(w, {"messages", "list"})) {
    ok(call, json{{"messages", account.value("messages", json::array())}}, "messages\n");
  }
  if (startsWith(w, {"messages", "show"})) {
    std::string id = flagValue(w, "--id");
    for (const auto& message : account.value("messages", json::array())) {
      if (message.value("MsgID", "") == id) ok(call, message, id + "\n");
    }
    failWith(call, "message not found: " + id);
  }
  if (startsWith(w, {"groups", "list"})) {
    if (std::string error = account.value("groups_error", ""); !error.empty())
      failWith(call, error);
    ok(call, account.value("groups", json::array()), "groups\n");
  }
  if (startsWith(w, {"media", "download"})) {
    std::string id = flagValue(w, "--id");
    json media = account.value("media", json::object());
    if (!media.contains(id)) failWith(call, "no media in message " + id);
    std::string output = flagValue(w, "--output");
    std::string path = output.ends_with("/") ? output + media[id].value("name", id) : output;
    if (std::string target = media[id].value("link_to", ""); !target.empty()) {
      [[maybe_unused]] int linked = ::symlink(target.c_str(), path.c_str());
    } else if (long size = media[id].value("size", 0L); size > 0) {
      std::ofstream out(path, std::ios::binary);
      std::string chunk(1024 * 1024, 'x');
      for (long left = size; left > 0; left -= static_cast<long>(chunk.size())) {
        out.write(chunk.data(), std::min<long>(left, static_cast<long>(chunk.size())));
      }
    } else {
      std::ofstream(path, std::ios::binary) << media[id].value("content", "");
    }
    path = media[id].value("report_path", path);
    ok(call, json{{"path", path}, {"mime_type", media[id].value("mime_type", "")}}, path + "\n");
  }
  if (startsWith(w, {"chats", "list"})) {
    fake::sleepMs(account.value("chats_delay_ms", 0L));
    if (std::string error = account.value("chats_error", ""); !error.empty()) failWith(call, error);
    ok(call, account.value("chats", json::array()), "chats\n");
  }
  if (startsWith(w, {"sync", "--follow"})) follow(call, fixture);
  if (startsWith(w, {"sync"})) {
    fake::sleepMs(fixture.value("sync_delay_ms", 0L));
    int code = fixture.value("sync_exit", 0);
    fake::answer("", code == 0 ? "" : "sync failed\n", code);
  }
  if (startsWith(w, {"groups", "create"}) && account.contains("created_jid")) {
    if (std::string error = account.value("send_error", ""); !error.empty()) failWith(call, error);
    ok(call, json{{"JID", account["created_jid"]}}, "created\n");
  }
  if (startsWith(w, {"groups", "description"})) {
    if (std::string error = account.value("description_error", ""); !error.empty()) {
      failWith(call, error);
    }
    ok(call, nullptr, "ok\n");
  }
  if (startsWith(w, {"send"})) fake::sleepMs(account.value("send_delay_ms", 0L));
  if (startsWith(w, {"send"}) || startsWith(w, {"groups", "create"})) {
    if (call.readOnly) failWith(call, "read-only mode: refusing to write");
    if (std::string error = account.value("send_error", ""); !error.empty()) failWith(call, error);
    ok(call, json{{"id", "3EB0FAKE"}}, "sent\n");
  }
  ok(call, json::object(), "ok\n");
}
