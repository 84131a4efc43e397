#pragma once

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "setup/tools.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace eqo::setup {

class State;

enum class ActionKind {
  Done = 0,           // the step finished
  AwaitingHuman = 1,  // a person must act outside the program, then resume
  AwaitingInput = 2,  // the step needs inputs that are not there yet
  Failed = 3,         // the step failed; `failReason` says why
};

// What a step tells the runner.
struct Action {
  ActionKind kind = ActionKind::Done;
  std::string url;
  std::string message;
  std::vector<std::string> fields;
  std::map<std::string, std::string> output;
  nlohmann::json extras = nlohmann::json::object();  // added to hand-off and input events
  std::string failReason;
  bool recoverable = false;

  static Action done(std::map<std::string, std::string> output = {}) {
    Action a;
    a.output = std::move(output);
    return a;
  }
  static Action awaitingHuman(std::string url, std::string message,
                              nlohmann::json extras = nlohmann::json::object()) {
    Action a;
    a.kind = ActionKind::AwaitingHuman;
    a.url = std::move(url);
    a.message = std::move(message);
    a.extras = std::move(extras);
    return a;
  }
  static Action awaitingInput(std::string url, std::string message, std::vector<std::string> fields,
                              nlohmann::json extras = nlohmann::json::object()) {
    Action a;
    a.kind = ActionKind::AwaitingInput;
    a.url = std::move(url);
    a.message = std::move(message);
    a.fields = std::move(fields);
    a.extras = std::move(extras);
    return a;
  }
  static Action failed(std::string reason, bool recoverable) {
    Action a;
    a.kind = ActionKind::Failed;
    a.failReason = std::move(reason);
    a.recoverable = recoverable;
    return a;
  }
};

// Checks an OAuth client ID before it is accepted.
class Validator {
 public:
  virtual ~Validator() = default;
  virtual Result<> validate(const ContextPtr& context, const std::string& clientId) const = 0;
};

// What every step receives.
struct Env {
  Tools* tools = nullptr;                // the only way steps run outside tools
  const Validator* validator = nullptr;  // may be absent
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  std::function<Result<>(const std::string&)> openURL;  // may be absent
  std::string resumeCmd;                                // copied into hand-off events
  std::string provider;
  std::string label;
  // The operator's inputs merged with earlier outputs: the very map the state
  // saves under `inputs`.
  std::map<std::string, std::string>* inputs = nullptr;
  bool reuse = false;

  std::string input(std::string_view key) const;
};

// One step of a setup flow.
class Step {
 public:
  virtual ~Step() = default;
  // Unique within its flow; the key of the step's entry in the state.
  virtual std::string id() const = 0;
  // An error means the step could not do its work (a tool failed, output did
  // not parse); everything else is told through the action.
  virtual Result<Action> run(const ContextPtr& context, const State& state, const Env& env) = 0;
};

using Steps = std::vector<std::unique_ptr<Step>>;

}  // namespace eqo::setup
