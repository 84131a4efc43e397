#pragma once

#include <functional>
#include <string>

#include "setup/emitter.hpp"
#include "setup/state.hpp"
#include "setup/step.hpp"

namespace eqo::setup {

inline constexpr Sentinel kErrSuspended{"setup: suspended awaiting human or input"};

// Runs a flow's steps in order against a saved state: skips what is done,
// counts a hand-off as done once the run comes back to it, repeats an input
// request until the input is there, and stops at the first hand-off, input
// request or failure.
class Runner {
 public:
  // Called once every step is done, before `completed` is reported; an error
  // here ends the run with that error and no `completed` event.
  using Finish = std::function<Result<>(const State&, const TextMap& summary)>;

  Runner(const Steps& steps, Emitter& emitter, const StateFiles& files)
      : steps_(steps), emitter_(emitter), files_(files) {}

  void setOnlyStep(std::string id) { onlyStep_ = std::move(id); }
  void setFinish(Finish finish) { finish_ = std::move(finish); }

  // Success when every step (or the one selected step) is done; kErrSuspended
  // when the run stopped for a person or an input; any other error when a
  // step failed fatally or the state could not be saved.
  Result<> run(const ContextPtr& context, State& state, const Env& env);

 private:
  Result<> runOne(const ContextPtr& context, Step& step, State& state, const Env& env);
  Result<> act(Step& step, const Action& action, State& state, const Env& env);
  Result<> save(State& state) const { return files_.save(state); }

  const Steps& steps_;
  Emitter& emitter_;
  const StateFiles& files_;
  std::string onlyStep_;
  Finish finish_;
};

}  // namespace eqo::setup
