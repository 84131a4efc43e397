#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "find/search.hpp"
#include "util/progress.hpp"

namespace eqo::find {

inline constexpr const char* kSourceNames[] = {"whatsapp", "gmail", "teams", "github"};

struct FindOptions {
  Search search;
  std::vector<std::string> sources;  // empty: all four
  provider::Endpoints endpoints;
  Duration accountLimit = std::chrono::seconds(45);
  Progress* progress = nullptr;  // told of every account's search
};

// What a search across every account found.
struct FindReport {
  std::string query;
  std::optional<contacts::Contact> from;
  std::vector<Hit> hits;                       // newest first
  std::map<std::string, std::string> sources;  // handle → status
};

// Searches every account of every chosen source at once, each under its own
// time limit, and merges the hits newest first. A failing account only
// reports its failure in `sources`.
FindReport runFind(const ContextPtr& context, contacts::Accounts& accounts,
                   const FindOptions& options);

// The report as `find --json` prints it.
Json toJson(const FindReport& report);

}  // namespace eqo::find
