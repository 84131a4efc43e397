#include "whatsapp/local_client.hpp"

#include <chrono>

#include "util/files.hpp"
#include "util/json_output.hpp"
#include "util/rfc3339.hpp"
#include "wacli/envelope.hpp"

namespace eqo::whatsapp {
namespace {

// The time of a message as `messages show` gives it; nullopt when the data
// is not a message with a set time.
std::optional<TimePoint> messageTime(const Json& data) {
  // Each check guards the next one: `find` is asked of an object, and `get` of a field known to
  // hold a string.
  if (!data.is_object()) return std::nullopt;
  auto stamp = data.find("Timestamp");
  if (stamp == data.end() || !stamp->is_string()) return std::nullopt;
  auto time = parseRFC3339(stamp->get<std::string>());
  // A zero time parses well but means the time is unset, so it counts as missing.
  if (!time || isZeroTime(*time)) return std::nullopt;
  return *time;
}

}  // namespace

Result<Json> LocalClient::call(const ContextPtr& context, std::vector<std::string> args,
                               bool readOnly) {
  args.insert(args.begin(), {"wacli", "--json"});
  auto data = wacli::decodeEnvelope(run_(context, handle_, args, readOnly));
  if (!data) return failf("eqo whatsapp: {}", data.error().message());
  return data;
}

Result<> LocalClient::print(const ContextPtr& context, std::vector<std::string> args,
                            bool readOnly) {
  // A failed call returns here, before anything reaches `out_`.
  Json data = EQO_TRY(call(context, std::move(args), readOnly));
  writeJSON(out_, data);
  return {};
}

Result<> LocalClient::chats(const ContextPtr& context, const ChatsQuery& query) {
  std::vector<std::string> args{"chats", "list", "--limit", std::to_string(query.limit)};
  if (!query.query.empty()) args.insert(args.end(), {"--query", query.query});
  return print(context, args, true);
}

Result<> LocalClient::groups(const ContextPtr& context) {
  return print(context, {"groups", "list"}, true);
}

Result<> LocalClient::read(const ContextPtr& context, const ReadQuery& query) {
  std::vector<std::string> args{"messages", "list",    "--chat",
                                query.chat, "--limit", std::to_string(query.limit)};
  if (query.afterId.empty()) return print(context, args, true);

  // `--after` takes a time and not an id, so the anchor message is fetched for its timestamp. A
  // failed lookup and an answer without a usable time end in the same error.
  auto anchor =
      call(context, {"messages", "show", "--chat", query.chat, "--id", query.afterId}, true);
  std::optional<TimePoint> time = anchor ? messageTime(*anchor) : std::nullopt;
  if (!time) {
    return failf("eqo whatsapp read: message {} not found in {}", query.afterId, query.chat);
  }
  // A second earlier, so that messages of the anchor's own second are kept.
  TimePoint after = *time - std::chrono::seconds(1);
  // An anchor stamped 12:00:05 gives a bound of 12:00:04. The chat and limit set above stay in the
  // command.
  args.insert(args.end(), {"--after", formatRFC3339Seconds(after), "--asc"});
  return print(context, args, true);
}

Result<> LocalClient::search(const ContextPtr& context, const SearchQuery& query) {
  std::vector<std::string> args{"messages", "search", query.query, "--limit",
                                std::to_string(query.limit)};
  if (!query.chat.empty()) args.insert(args.end(), {"--chat", query.chat});
  return print(context, args, true);
}

Result<> LocalClient::send(const ContextPtr& context, const SendRequest& request) {
  // Every refusal comes before the first run, so a rejected request sends nothing.
  EQO_CHECK(checkSendInput(request));
  if (request.voice && request.file.empty()) {
    return failf("eqo whatsapp send: --voice needs --file (an OGG/Opus clip)");
  }
  if (!request.url.empty()) {
    return failf("eqo whatsapp send: --url needs the gateway; download it and use --file locally");
  }
  // The timeout stands before the subcommand: with the prefix from `call` the command reads `wacli
  // --json --timeout 90s send ...`.
  std::vector<std::string> args{"--timeout", "90s", "send"};
  if (request.file.empty()) {
    args.insert(args.end(), {"text", "--to", request.chat, "--message", request.text});
    return print(context, args, false);
  }
  args.insert(args.end(), {"file", "--to", request.chat, "--file", request.file});
  if (!request.filename.empty()) args.insert(args.end(), {"--filename", request.filename});
  // With a file, the text travels as its caption, and an empty one is left out.
  if (!request.text.empty()) args.insert(args.end(), {"--caption", request.text});
  if (request.voice) args.emplace_back("--ptt");
  return print(context, args, false);
}

Result<> LocalClient::attachment(const ContextPtr& context, const AttachmentRequest& request) {
  std::string output = request.output.empty() ? "." : request.output;
  if (isDirectory(output)) {
    while (output.size() > 1 && output.back() == '/') output.pop_back();
    // A directory ends in exactly one slash: "out//" becomes "out/", and "/" stays as it is. Other
    // paths are passed on as given.
    if (output.back() != '/') output += '/';
  }
  return print(
      context,
      {"media", "download", "--chat", request.chat, "--id", request.messageId, "--output", output},
      true);
}

Result<> LocalClient::status(const ContextPtr&) {
  return failf(
      "eqo whatsapp status: no gateway set; for this machine use `eqo serve status` or `eqo "
      "doctor`");
}

Result<> LocalClient::job(const ContextPtr&, const std::string&) {
  return failf("eqo whatsapp job: jobs exist only on the gateway (--gateway)");
}

}  // namespace eqo::whatsapp
