/*
 * Holds the verbs of gh and wacli that are refused, each with its reason, and the search that
 * finds one in a command line. findMutationVerb reduces the command to its non-flag words, looks
 * for the group word and then compares what follows with the table it is given.
 */
#include "identity/refusal.hpp"

namespace eqo::identity {

const RefusalTable& ghRefusals() {
  // Built on the first call and shared afterwards, so the returned reference stays usable by later
  // callers.
  static const RefusalTable table{
      {"switch",
       "`gh auth switch` changes gh's ACTIVE account for every caller on this machine, and "
       "per-invocation selection is the entire point of `eqo with`"},
      {"login", "`gh auth login` mutates gh's stored accounts and can change the active one"},
      {"logout", "`gh auth logout` removes a stored account for every caller on this machine"},
      {"refresh",
       "`gh auth refresh` rewrites a stored credential for every caller on this machine"},
      {"setup-git", "`gh auth setup-git` rewrites the global git credential helper"},
      {"token",
       "`gh auth token` PRINTS the credential. eqo hands the token to the child process only; it "
       "must not put it on stdout"},
  };
  return table;
}

const RefusalTable& wacliRefusals() {
  static const RefusalTable table{
      {"use",
       "`wacli accounts use` changes wacli's default account for every caller on this machine"},
      {"add",
       "`wacli accounts add` writes the shared account config, and sets the default when none is "
       "set yet"},
      {"remove",
       "`wacli accounts remove` deletes a stored account for every caller on this machine"},
  };
  return table;
}

std::vector<std::string> nonFlagWords(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  // Starts at 1 because word 0 is the program itself; an empty vector simply gives an empty
  // result.
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (!words[i].starts_with("-")) out.push_back(words[i]);
  }
  return out;
}

std::optional<std::string> findMutationVerb(const std::vector<std::string>& words,
                                            std::string_view group, const RefusalTable& table) {
  auto candidates = nonFlagWords(words);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i] != group) continue;
    // The verb need not be adjacent to the group: gh auth --hostname h token leaves auth, h,
    // token, and token still matches. The earliest matching word decides the reason, not the table
    // order. The price is that a flag value spelled like a verb is refused too.
    for (std::size_t j = i + 1; j < candidates.size(); ++j) {
      for (const auto& [verb, reason] : table) {
        if (candidates[j] == verb) return reason;
      }
    }
  }
  return std::nullopt;
}

std::string baseName(std::string_view path) {
  auto slash = path.rfind('/');
  // /usr/bin/gh gives gh, a path without a slash comes back whole, and one ending in a slash gives
  // an empty string.
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace eqo::identity
