#include "setup/runner.hpp"

#include <fmt/format.h>

#include "util/quote.hpp"

namespace eqo::setup {
namespace {

StepState entryWith(std::string_view status) {
  StepState entry;
  entry.status = status;
  return entry;
}

Error saveFailed(Error cause) {
  return Error::wrap("save state", std::move(cause));
}

}  // namespace

Result<> Runner::run(const ContextPtr& context, State& state, const Env& env) {
  // A selected step runs without a look at the steps before it, and its result is returned
  // directly, so there is no summary, finish call or completed event. The ids are collected for
  // the error message.
  if (!onlyStep_.empty()) {
    std::vector<std::string> ids;
    for (const auto& step : steps_) {
      if (step->id() == onlyStep_) return runOne(context, *step, state, env);
      ids.push_back(step->id());
    }
    return failf("unknown step {}. Valid steps: [{}]", quote(onlyStep_), fmt::join(ids, " "));
  }
  for (const auto& step : steps_) EQO_CHECK(runOne(context, *step, state, env));

  TextMap summary;
  for (const auto& step : steps_) {
    auto entry = state.steps.find(step->id());
    if (entry == state.steps.end()) continue;
    // Outputs come from the state, so steps finished in an earlier run count too. When two steps
    // share a key, the later step's value wins.
    for (const auto& [key, value] : entry->second.output) summary[key] = value;
  }
  if (finish_) EQO_CHECK(finish_(state, summary));
  emitter_.completed(state.label, summary);
  return {};
}

Result<> Runner::runOne(const ContextPtr& context, Step& step, State& state, const Env& env) {
  const std::string id = step.id();
  const std::string status = state.stepStatus(id);
  if (status == kDone) return {};
  if (status == kAwaitingHuman) {
    // The step is not run again. The new entry replaces the old one whole, which also drops the
    // saved url and message.
    state.setStep(id, entryWith(kDone), files_.now());
    if (auto saved = save(state); !saved) return fail(saveFailed(saved.error()));
    emitter_.stepDone(id, {});
    return {};
  }
  if (status == kAwaitingInput) {
    const StepState& entry = state.steps.at(id);
    for (const auto& field : entry.fields) {
      // One empty field is enough to repeat the whole saved request, leaving the state as it was.
      // The extras go out as an empty object because a step's entry does not hold them. With every
      // field filled, control falls through and the step runs again.
      if (env.input(field).empty()) {
        emitter_.awaitingInput(id, entry.url, entry.message, entry.fields, env.resumeCmd,
                               nlohmann::json::object());
        return fail(Error(kErrSuspended));
      }
    }
  }

  // Saved before the step starts, so an interrupted run leaves "in_progress" behind. That status
  // matches none of the early returns above, nor does "failed", so the next run executes the step
  // again.
  state.setStep(id, entryWith(kInProgress), files_.now());
  if (auto saved = save(state); !saved) return fail(saveFailed(saved.error()));
  emitter_.stepStarted(id);
  auto action = step.run(context, state, env);
  if (!action) {
    StepState failed = entryWith(kFailed);
    failed.reason = action.error().message();
    state.setStep(id, std::move(failed), files_.now());
    // Best effort: this run reports the failure either way, and a state file
    // that could not be updated still says the step is in progress, so the
    // next run does the step again.
    (void)save(state);
    emitter_.stepFailed(id, action.error().message(), false);
    return fail(action.error());
  }
  return act(step, *action, state, env);
}

// A step that waits or fails saves its state best effort, as runOne does on
// a failure: the outcome is reported either way, and a state file that could
// not be updated still says the step is in progress, so the next run asks
// again.
Result<> Runner::act(Step& step, const Action& action, State& state, const Env& env) {
  const std::string id = step.id();
  StepState entry;
  switch (action.kind) {
    case ActionKind::Done:
      entry.status = kDone;
      entry.output = action.output;
      // The entry is moved into the state, so the event below reads from the action instead.
      state.setStep(id, std::move(entry), files_.now());
      if (auto saved = save(state); !saved) return fail(saveFailed(saved.error()));
      emitter_.stepDone(id, action.output);
      return {};
    case ActionKind::AwaitingHuman:
      entry.status = kAwaitingHuman;
      entry.url = action.url;
      entry.message = action.message;
      state.setStep(id, std::move(entry), files_.now());
      (void)save(state);
      emitter_.awaitingHuman(id, action.url, action.message, env.resumeCmd, action.extras);
      return fail(Error(kErrSuspended));
    case ActionKind::AwaitingInput:
      entry.status = kAwaitingInput;
      entry.url = action.url;
      entry.message = action.message;
      entry.fields = action.fields;
      state.setStep(id, std::move(entry), files_.now());
      (void)save(state);
      emitter_.awaitingInput(id, action.url, action.message, action.fields, env.resumeCmd,
                             action.extras);
      return fail(Error(kErrSuspended));
    case ActionKind::Failed:
      entry.status = kFailed;
      entry.reason = action.failReason;
      state.setStep(id, std::move(entry), files_.now());
      (void)save(state);
      emitter_.stepFailed(id, action.failReason, action.recoverable);
      // The entry says "failed" either way; the flag decides whether the caller sees a suspension
      // or a fatal error.
      if (action.recoverable) return fail(Error(kErrSuspended));
      return failf("step {} failed: {}", id, action.failReason);
  }
  // Reached when the kind holds a value outside the enumerators, since every case returns.
  return failf("step {}: unknown action", id);
}

}  // namespace eqo::setup
