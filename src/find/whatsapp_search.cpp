/*
 * Searches one WhatsApp account by running the wacli command one or more times and merging the
 * messages. The runs are planned first, from the query and the person's known chats, then executed
 * in sequence. Since runs can return the same message, a set of chat and message ids keeps the
 * first copy of each. The first run that fails ends the search; hits from earlier runs stay in the
 * result beside the error status.
 */
#include <set>
#include <utility>

#include <fmt/format.h>

#include "find/search.hpp"
#include "util/json_fields.hpp"
#include "wacli/envelope.hpp"

namespace eqo::find {
namespace {

using Words = std::vector<std::string>;

// The wacli runs one search needs, in order.
std::vector<Words> plannedRuns(const std::string& handle, const Search& search) {
  const std::string limit = std::to_string(search.limit);
  std::vector<Words> runs;
  if (!search.person) {
    runs.push_back({"wacli", "--json", "messages", "search", search.query, "--limit", limit});
    return runs;
  }
  for (const contacts::WA& chat : search.person->whatsapp) {
    // A person's chats may belong to several accounts; only those of the account being searched
    // count.
    if (chat.handle != handle) continue;
    // Without words to search for, the chat's messages are listed instead.
    if (search.query.empty()) {
      runs.push_back({"wacli", "--json", "messages", "list", "--chat", chat.jid, "--limit", limit});
      continue;
    }
    runs.push_back({"wacli", "--json", "messages", "search", search.query, "--chat", chat.jid,
                    "--limit", limit});
    // For a direct chat the id also names the person, so a second run looks for messages sent by
    // them. A group id names no sender. One direct chat and one group thus make 2 + 1 = 3 runs,
    // each with its own limit.
    if (!chat.group) {
      runs.push_back({"wacli", "--json", "messages", "search", search.query, "--from", chat.jid,
                      "--limit", limit});
    }
  }
  return runs;
}

Hit messageHit(const std::string& handle, const Json& message) {
  Hit hit{.source = "whatsapp", .handle = handle};
  hit.when = parseWhen(textAt(message, {"Timestamp"}));
  const Json& fromMe = jsonAt(message, {"FromMe"});
  if (fromMe.is_boolean() && fromMe.get<bool>()) {
    hit.who = "me";
  } else {
    hit.who = textAt(message, {"SenderName"});
    // The sender's id stands in when no name is given.
    if (hit.who.empty()) hit.who = textAt(message, {"SenderJID"});
  }
  hit.where = textAt(message, {"ChatName"});
  hit.text = textAt(message, {"Text"});
  if (hit.text.empty()) hit.text = textAt(message, {"DisplayText"});
  hit.ref = textAt(message, {"ChatJID"}) + "/" + textAt(message, {"MsgID"});
  return hit;
}

}  // namespace

SourceResult searchWhatsApp(const ContextPtr& context, contacts::Accounts& accounts,
                            const std::string& handle, const Search& search) {
  SourceResult result;
  std::vector<Words> runs = plannedRuns(handle, search);
  // Without a person there is exactly one run, so an empty plan means that none of the person's
  // chats belong to this account.
  if (search.person && runs.empty()) {
    result.status = fmt::format("skipped ({} not known on {})", search.person->name, handle);
    return result;
  }
  std::set<std::pair<std::string, std::string>> taken;
  for (const Words& words : runs) {
    auto data = wacli::decodeEnvelope(accounts.runAs(context, handle, words));
    // Failures other than unreadable output keep their own message; unreadable output falls
    // through to the fixed text below.
    if (!data && !data.error().is(wacli::kErrUnreadable)) {
      result.status = errorStatus(data.error());
      return result;
    }
    if (!data || !data->is_object()) {
      result.status = "error: unreadable wacli output";
      return result;
    }
    const Json& messages = jsonAt(*data, {"messages"});
    // Null passes as well as an array, so a search that found nothing is not reported as an error.
    if (!(messages.is_array() || messages.is_null())) {
      result.status = "error: unreadable wacli output";
      return result;
    }
    for (const Json& message : listAt(*data, {"messages"})) {
      // The message id is paired with its chat, so equal ids in different chats remain separate
      // hits.
      auto key = std::pair(textAt(message, {"ChatJID"}), textAt(message, {"MsgID"}));
      if (!taken.insert(key).second) continue;
      result.hits.push_back(messageHit(handle, message));
    }
  }
  result.status = okStatus(result.hits.size());
  return result;
}

}  // namespace eqo::find
