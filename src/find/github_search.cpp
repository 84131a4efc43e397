/*
 * Searches GitHub issues and pull requests by running the gh command as one account and turning
 * its JSON output into hits. Every early return leaves the hits empty and puts the reason in the
 * status, so a caller tells failure from an empty result by the status alone.
 */
#include "find/search.hpp"
#include "util/json_fields.hpp"

namespace eqo::find {

// The label is what follows the first colon of the handle: github:work gives work. Without a
// colon, find returns npos, npos + 1 wraps to 0 and the whole handle is used.
SourceResult searchGitHub(const ContextPtr& context, contacts::Accounts& accounts,
                          const std::string& handle, const Search& search) {
  SourceResult result;
  if (search.query.empty()) {
    result.status = "skipped (needs a query; the contact cache has no GitHub logins)";
    return result;
  }
  // --involves takes a GitHub login; the label is only eqo's own name for it.
  auto login = accounts.githubLogin(handle.substr(handle.find(':') + 1));
  if (!login) {
    result.status = errorStatus(login.error());
    return result;
  }
  // The field list after --json has to cover the fields read into the hits below.
  proc::Completed output = accounts.runAs(
      context, handle,
      {"gh", "search", "issues", search.query, "--include-prs", "--involves", *login, "--limit",
       std::to_string(search.limit), "--json", "title,url,updatedAt,author,repository"});
  if (output.error) {
    result.status = errorStatus(*output.error);
    return result;
  }
  // With exceptions switched off, broken JSON gives a discarded value. That is no array either, so
  // the next check catches both bad text and a wrong shape.
  Json issues = Json::parse(output.out, nullptr, false);
  if (!issues.is_array()) {
    result.status = "error: unreadable gh output";
    return result;
  }
  for (const Json& issue : issues) {
    result.hits.push_back(Hit{.source = "github",
                              .handle = handle,
                              .when = parseWhen(textAt(issue, {"updatedAt"})),
                              .who = textAt(issue, {"author", "login"}),
                              .where = textAt(issue, {"repository", "nameWithOwner"}),
                              .text = textAt(issue, {"title"}),
                              .ref = textAt(issue, {"url"})});
  }
  result.status = okStatus(result.hits.size());
  return result;
}

}  // namespace eqo::find
