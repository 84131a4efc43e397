#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/json_output.hpp"

namespace eqo::identity {

enum class Capability { With, Login };
enum class Shape { ExternalSession };
// The outcome of a probe. `Unsupported` is reported by no adapter yet; the
// doctor accepts it.
enum class State { ToolMissing, Dangling, Unpaired, Unknown, Unsupported };
enum class Health { Ok, Stale, NeedsRepair, Unknown };
// Where a tool's executable was found.
enum class Source { Override, Managed, Path };

std::string_view toString(Capability value);
std::string_view toString(Shape value);
std::string_view toString(State value);
std::string_view toString(Health value);
std::string_view toString(Source value);

struct Tool {
  std::string name;  // always the requested name (wacli, gh)
  std::string path;  // the executable to run
  Source source = Source::Path;

  bool operator==(const Tool&) const = default;
};

// What a probe found out about one handle.
struct Status {
  std::string handle;
  Shape shape = Shape::ExternalSession;
  std::string owner;
  State state = State::Unknown;
  std::string detail;
  Tool tool;  // empty name and path when not resolved
};

// A health verdict with what it rests on.
struct Report {
  std::string handle;
  Health health = Health::Unknown;
  std::string evidence;
  std::string fix;  // the command that would repair it; may be empty
};

// A prepared child process.
struct Plan {
  std::string path;                  // the executable to start
  std::vector<std::string> args;     // the whole argument vector, word 0 as typed
  std::vector<std::string> env;      // "KEY=value" entries to add or override
  std::vector<std::string> secrets;  // keys of `env` whose values are never shown
  std::vector<std::string> unset;    // keys removed from the inherited environment
  std::string note;
  Tool tool;

  // The child's environment over `base`: base entries whose key is set by
  // `env` or listed in `unset` are dropped, the rest keep their order, and
  // `env` follows.
  std::vector<std::string> environ(const std::vector<std::string>& base) const;
  bool isSecret(std::string_view key) const;
  // `env` with every secret value written as <redacted>.
  std::vector<std::string> printableEnv() const;
  // The printable environment, then the words, blank-separated and unquoted.
  std::string str() const;
};

struct RepairPlan {
  Tool tool;
  std::string account;
  std::string phone;
};

Json toJson(const Tool& tool);
Json toJson(const Status& status);
Json toJson(const Report& report);

}  // namespace eqo::identity
