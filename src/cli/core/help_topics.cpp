/*
 * Holds the text of the help topics that are not commands, looked up by name.
 */
#include "cli/core/help_topics.hpp"

namespace eqo::cli {

std::string exitCodesSummary() {
  // The range has to follow the table in exitCodesHelp.
  return "Exit statuses 0-5 and what each means";
}

std::string exitCodesHelp() {
  // The raw string is printed as it stands, line breaks and indentation included. The manual has
  // its own wording of the same statuses in kExitStatuses, so a change of meaning belongs in both.
  return R"txt(Exit statuses of eqo, so that scripts and agents can react without parsing text.

  0   success; setup also exits 0 when it stops to wait for a person
  1   user error: bad handle, bad flag combination, unknown provider or alias,
      missing configuration, refused confirmation; also unknown commands and
      flags, wrong argument counts and every error without a class of its own
  2   authentication error: no stored login, refresh token rejected, wrong
      account, missing scope, HTTP 401 that survives a retry; also handles that
      push found not healthy afterwards
  3   network or storage error: token endpoint or API unreachable, timeouts,
      credential store read or write failures
  4   throttled: the API answered HTTP 429 (call only)
  5   server error: the API answered HTTP 5xx (call only)

call and repair end every failure message with its class in parentheses:
"(user error)", "(auth error)", "(network error)", "(throttled)" or
"(server error)". Failures are printed on standard error as one line.

)txt";
}

std::optional<std::string> helpTopic(std::string_view name) {
  // The match is exact and case-sensitive; an empty optional tells the caller that the name is no
  // topic.
  if (name == "exit-codes") return exitCodesHelp();
  return std::nullopt;
}

}  // namespace eqo::cli
