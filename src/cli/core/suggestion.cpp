#include "cli/core/suggestion.hpp"

#include <algorithm>
#include <cstddef>

#include "util/quote.hpp"

namespace eqo::cli {
namespace {

constexpr std::size_t kMaxEdits = 2;
// Command and flag names are short; a longer word is no typo of one.
constexpr std::size_t kMaxWordLength = 64;

// Levenshtein distance with one row of memory.
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      std::size_t substitution = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, substitution});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string closestMatch(std::string_view word, const std::vector<std::string>& candidates) {
  if (word.empty() || word.size() > kMaxWordLength) return "";
  std::vector<std::string> sorted = candidates;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());

  std::vector<const std::string*> prefixed;
  for (const auto& candidate : sorted) {
    if (candidate.starts_with(word) && candidate != word) prefixed.push_back(&candidate);
  }
  if (prefixed.size() == 1) return *prefixed.front();

  const std::string* best = nullptr;
  std::size_t bestDistance = kMaxEdits + 1;
  for (const auto& candidate : sorted) {
    std::size_t distance = editDistance(word, candidate);
    if (distance < bestDistance) {
      best = &candidate;
      bestDistance = distance;
    }
  }
  // Two edits turn any one- or two-letter word into many names: only
  // suggest when something of the word survives.
  if (best == nullptr || bestDistance == 0 || bestDistance >= word.size()) return "";
  return *best;
}

std::string didYouMean(std::string_view word, const std::vector<std::string>& candidates) {
  std::string match = closestMatch(word, candidates);
  if (match.empty()) return "";
  return " (did you mean " + quote(match) + "?)";
}

}  // namespace eqo::cli
