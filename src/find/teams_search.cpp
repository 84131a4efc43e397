/*
 * Searches Teams chat messages for one account with a single POST to the Graph search endpoint.
 * The query text and an optional sender filter go into one request, and the nested answer is
 * flattened into hits. A person without a Teams or email entry is skipped before any call is made.
 */
#include <fmt/format.h>
#include <re2/re2.h>

#include "contacts/call_json.hpp"
#include "find/search.hpp"
#include "util/json_fields.hpp"
#include "util/trim.hpp"

namespace eqo::find {
namespace {

// Removes markup from a summary: <b>hi</b> there becomes hi there. A < with no later > stays as it
// is.
std::string withoutTags(std::string text) {
  static const RE2 kTag("<[^>]+>");
  RE2::GlobalReplace(&text, kTag, "");
  return text;
}

// The summary sits on the hit itself, whereas the time, sender, subject and link sit on its
// resource, so two levels are read.
Hit searchHit(const std::string& handle, const Json& found) {
  const Json& resource = jsonAt(found, {"resource"});
  return Hit{.source = "teams",
             .handle = handle,
             .when = parseWhen(textAt(resource, {"createdDateTime"})),
             .who = textAt(resource, {"from", "emailAddress", "name"}),
             .where = textAt(resource, {"subject"}),
             .text = withoutTags(textAt(found, {"summary"})),
             .ref = textAt(resource, {"webLink"})};
}

}  // namespace

SourceResult searchTeams(const ContextPtr& context, contacts::Accounts& accounts,
                         const provider::Endpoints& endpoints, const std::string& handle,
                         const Search& search) {
  SourceResult result;
  std::string text = search.query;
  if (search.person) {
    // The Teams and email entries only show that the person is known there; the filter below uses
    // the name.
    if (search.person->teams.empty() && search.person->emails.empty()) {
      result.status = fmt::format("skipped ({} not known on Teams)", search.person->name);
      return result;
    }
    // The quotes keep a name of several words together: lunch with Ann Lee becomes lunch from:"Ann
    // Lee". Trimming matters when the query is empty.
    text = std::string(trimSpace(text + " from:\"" + search.person->name + "\""));
  }
  Json body{{"requests", Json::array({Json{{"entityTypes", Json::array({"chatMessage"})},
                                           {"query", Json{{"queryString", text}}},
                                           {"from", 0},
                                           {"size", search.limit}}})}};
  auto answer = contacts::callJSON(context, accounts, handle, "POST",
                                   endpoints.graphBase + "/v1.0/search/query", body);
  if (!answer) {
    result.status = errorStatus(answer.error());
    return result;
  }
  // Hits lie three levels deep, and those of every container are gathered in the order received.
  for (const Json& value : listAt(*answer, {"value"})) {
    for (const Json& container : listAt(value, {"hitsContainers"})) {
      for (const Json& found : listAt(container, {"hits"})) {
        result.hits.push_back(searchHit(handle, found));
      }
    }
  }
  result.status = okStatus(result.hits.size());
  return result;
}

}  // namespace eqo::find
