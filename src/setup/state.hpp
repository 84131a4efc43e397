#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/clock.hpp"
#include "util/environment.hpp"
#include "util/error.hpp"
#include "util/rfc3339.hpp"

namespace eqo::setup {

inline constexpr Sentinel kErrNoState{
    "setup: no state for this provider:label (run setup without --resume to start)"};

// Step statuses.
inline constexpr std::string_view kPending = "pending";
inline constexpr std::string_view kInProgress = "in_progress";
inline constexpr std::string_view kAwaitingHuman = "awaiting_human";
inline constexpr std::string_view kAwaitingInput = "awaiting_input";
inline constexpr std::string_view kDone = "done";
inline constexpr std::string_view kFailed = "failed";

struct StepState {
  std::string status;
  std::map<std::string, std::string> output;
  std::string reason;
  std::string url;
  std::string message;
  std::vector<std::string> fields;
  TimePoint startedAt = kZeroTime;
  TimePoint updatedAt = kZeroTime;
};

// The saved progress of one provider and label.
class State {
 public:
  std::string provider;
  std::string label;
  TimePoint startedAt = kZeroTime;
  TimePoint updatedAt = kZeroTime;
  std::map<std::string, StepState> steps;
  std::map<std::string, std::string> inputs;

  // The entry's status, or "pending" without one.
  std::string stepStatus(std::string_view id) const;
  // Replaces the entry whole, keeping the old entry's start time when it had
  // one; the new entry is stamped `now`.
  void setStep(const std::string& id, StepState entry, TimePoint now);
  void setInput(const std::string& key, std::string value) { inputs[key] = std::move(value); }
  std::string input(std::string_view key) const;
  // A value from a step's saved output; empty when absent.
  std::string stepOutput(std::string_view id, std::string_view key) const;
};

// The state files under <config dir>/setup-state, one per provider and label:
// "<provider>-<label>.yaml", mode 0600 in a 0700 directory.
class StateFiles {
 public:
  StateFiles(const Environment& env, const Clock& clock) : env_(env), clock_(clock) {}

  TimePoint now() const;
  Result<std::string> path(std::string_view provider, std::string_view label) const;
  // A new state stamped now, with no steps and no inputs.
  State fresh(std::string provider, std::string label) const;
  // kErrNoState without a file; "setup: read …" and "setup: parse …" otherwise.
  Result<State> load(std::string_view provider, std::string_view label) const;
  // Stamps `updated_at` and writes the file atomically.
  Result<> save(State& state) const;
  // Removes the file; a missing file is success.
  Result<> reset(std::string_view provider, std::string_view label) const;

 private:
  const Environment& env_;
  const Clock& clock_;
};

// The YAML text of a state, and back.
Result<std::string> encodeState(const State& state);
Result<State> decodeState(std::string_view text);

}  // namespace eqo::setup
