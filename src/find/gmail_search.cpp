/*
 * Searches one Gmail account in two stages: a listing call yields message ids, then one thread per
 * id fetches the details of that message. The threads share the context, the accounts object and
 * the id list, and write to separate elements of a result vector sized beforehand. A failed
 * listing ends the search with an error status, while a failed fetch only leaves its hit sparse.
 */
#include <thread>

#include <fmt/format.h>

#include "contacts/call_json.hpp"
#include "find/search.hpp"
#include "net/url.hpp"
#include "util/casefold.hpp"
#include "util/json_fields.hpp"
#include "util/trim.hpp"

namespace eqo::find {
namespace {

constexpr const char* kWebMail = "https://mail.google.com/mail/#all/";

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

// Header names are compared without regard to letter case; the first match wins, and a missing
// header gives an empty text.
std::string header(const Json& message, std::string_view name) {
  for (const Json& entry : listAt(message, {"payload", "headers"})) {
    if (equalFold(textAt(entry, {"name"}), name)) return textAt(entry, {"value"});
  }
  return "";
}

// internalDate: decimal milliseconds since 1970, as text or as a number.
When internalDate(const Json& message) {
  const Json& value = jsonAt(message, {"internalDate"});
  long long millis = 0;
  if (value.is_number_integer()) {
    millis = value.get<long long>();
  } else if (value.is_string()) {
    try {
      millis = std::stoll(value.get<std::string>());
    } catch (const std::exception&) {
      // std::stoll throws on text without leading digits and on values out of range; both end as
      // the zero time.
      return {};
    }
  } else {
    return {};
  }
  // For example, 90000 is the instant 90 seconds after the start of 1970.
  return localWhen(TimePoint(std::chrono::milliseconds(millis)));
}

Hit fetchMessage(const ContextPtr& context, contacts::Accounts& accounts,
                 const std::string& messagesURL, const std::string& handle, const std::string& id) {
  auto message =
      contacts::callJSON(context, accounts, handle, "GET",
                         messagesURL + "/" + net::pathEscape(id) +
                             "?format=metadata&metadataHeaders=From&metadataHeaders=Subject");
  Hit hit{.source = "gmail", .handle = handle, .ref = id};
  // A message that could not be fetched keeps its place, with the bare id as reference and the
  // zero time, which sorts last in the merged report.
  if (!message) return hit;
  hit.text = textAt(*message, {"snippet"});
  hit.when = internalDate(*message);
  hit.who = header(*message, "From");
  hit.where = header(*message, "Subject");
  hit.ref = kWebMail + id;
  return hit;
}

}  // namespace

SourceResult searchGmail(const ContextPtr& context, contacts::Accounts& accounts,
                         const provider::Endpoints& endpoints, const std::string& handle,
                         const Search& search) {
  SourceResult result;
  std::string query = search.query;
  if (search.person) {
    if (search.person->emails.empty()) {
      result.status = fmt::format("skipped (no email known for {})", search.person->name);
      return result;
    }
    // With the emails A and B, the query invoice becomes invoice from:(A OR B). Trimming removes
    // the leading blank left by an empty query.
    query = std::string(trimSpace(query + " from:(" + joined(search.person->emails, " OR ") + ")"));
  }
  const std::string messagesURL = endpoints.gmailBase + "/gmail/v1/users/me/messages";
  auto listed = contacts::callJSON(
      context, accounts, handle, "GET",
      fmt::format("{}?maxResults={}&q={}", messagesURL, search.limit, net::queryEscape(query)));
  if (!listed) {
    result.status = errorStatus(listed.error());
    return result;
  }
  std::vector<std::string> ids;
  for (const Json& entry : listAt(*listed, {"messages"})) ids.push_back(textAt(entry, {"id"}));

  // One fetch per message at once; each fills only its own slot.
  result.hits.resize(ids.size());
  {
    // Leaving this block joins every thread, so the hits are complete before they are returned.
    std::vector<std::jthread> fetches;
    fetches.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      fetches.emplace_back([&, i] {
        result.hits[i] = fetchMessage(context, accounts, messagesURL, handle, ids[i]);
      });
    }
  }
  // Counts the listed messages, including those whose fetch failed.
  result.status = okStatus(ids.size());
  return result;
}

}  // namespace eqo::find
