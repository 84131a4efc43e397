// The step runner's state machine and the state file, in process with
// scripted steps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "setup/function_step.hpp"
#include "setup/runner.hpp"
#include "support/temp_dir.hpp"

namespace eqo::setup {
namespace {

using ::testing::ElementsAre;

// Every reading is one second later than the last, so a timestamp taken later is strictly greater
// and order can be checked without sleeping.
class StepClock final : public Clock {
 public:
  TimePoint now() const override { return t += std::chrono::seconds(1); }
  // Mutable because now() is const in the interface but has to advance the time.
  mutable TimePoint t = TimePoint{} + std::chrono::hours(24 * 365 * 50);
};

// Records events as short words.
class RecordingEmitter final : public Emitter {
 public:
  std::vector<std::string> events;
  void awaitingHuman(const std::string& s, const std::string&, const std::string&,
                     const std::string&, const nlohmann::json&) override {
    events.push_back("human:" + s);
  }
  void awaitingInput(const std::string& s, const std::string& url, const std::string&,
                     const std::vector<std::string>&, const std::string&,
                     const nlohmann::json& extras) override {
    events.push_back("input:" + s + ":" + url + ":" + extras.dump());
  }
  void completed(const std::string& label, const TextMap& summary) override {
    events.push_back("completed:" + label + ":" + nlohmann::json(summary).dump());
  }
  void stepDone(const std::string& s, const TextMap& out) override {
    // An empty output adds no suffix, so "done:b" in an expectation also says that the step
    // produced nothing.
    events.push_back("done:" + s + (out.empty() ? "" : ":" + nlohmann::json(out).dump()));
  }
  void stepFailed(const std::string& s, const std::string& reason, bool recoverable) override {
    events.push_back("failed:" + s + ":" + reason + (recoverable ? ":recoverable" : ""));
  }
  void stepStarted(const std::string& s) override { events.push_back("started:" + s); }
};

class RunnerTest : public ::testing::Test {
 protected:
  RunnerTest() : env_({{"XDG_CONFIG_HOME", dir_.path()}}), files_(env_, clock_) {}

  // A step that answers from `actions` in turn and counts its runs.
  void addStep(const std::string& id, std::vector<Result<Action>> actions) {
    // The script and the counter are shared between the step's function and the fixture, so a test
    // can read through runs_ how often a step ran.
    auto script = std::make_shared<std::vector<Result<Action>>>(std::move(actions));
    auto runs = std::make_shared<int>(0);
    runs_[id] = runs;
    // The index stops at the last action, so that answer repeats: with two actions, runs 0, 1 and
    // 2 give actions 0, 1 and 1. The list must hold at least one action.
    steps_.push_back(std::make_unique<FunctionStep>(
        id, [script, runs](const ContextPtr&, const State&, const Env&) -> Result<Action> {
          return (*script)[static_cast<std::size_t>(
              std::min<int>((*runs)++, static_cast<int>(script->size()) - 1))];
        }));
  }

  Result<> run(State& state, const std::string& only = "") {
    // The steps read inputs through this pointer, so it has to follow whichever State is passed
    // in.
    env.inputs = &state.inputs;
    // A new Runner for each call means that progress carries over only through the State, as it
    // would between two processes.
    Runner runner(steps_, emitter, files_);
    runner.setOnlyStep(only);
    return runner.run(Context::background(), state, env);
  }

  // Members are built in declaration order: env_ needs the path of dir_, and files_ needs env_ and
  // clock_, so these four must stay in this order.
  testing::TempDir dir_;
  Environment env_;
  StepClock clock_;
  StateFiles files_;
  Steps steps_;
  std::map<std::string, std::shared_ptr<int>> runs_;
  RecordingEmitter emitter;
  Env env;
};

TEST_F(RunnerTest, HandOffsInputsAndResumes) {
  addStep("a", {Action::done({{"k", "1"}})});
  addStep("b", {Action::awaitingHuman("u", "m", {{"x", 1}})});
  addStep("c",
          {Action::awaitingInput("cu", "cm", {"client_secret_file"}), Action::done({{"k", "3"}})});
  State state = files_.fresh("ms", "fi_contoso");

  // A hand-off is returned as an error value, kErrSuspended, which callers must tell apart from a
  // real failure.
  EXPECT_TRUE(run(state).error().is(kErrSuspended));
  EXPECT_THAT(emitter.events,
              ElementsAre("started:a", "done:a:{\"k\":\"1\"}", "started:b", "human:b"));

  auto loaded = files_.load("ms", "fi_contoso");
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->stepStatus("b"), "awaiting_human");
  // The run never reached c, and a step not yet reached reads as pending.
  EXPECT_EQ(loaded->stepStatus("c"), "pending");
  EXPECT_EQ(loaded->input("nothing"), "");
  // The state can hold account data and inputs, so the file and its directory are open to the
  // owner only.
  EXPECT_EQ(testing::modeOf(*files_.path("ms", "fi_contoso")), 0600);
  EXPECT_EQ(testing::modeOf(dir_.file("eqo/setup-state")), 0700);
  EXPECT_EQ(*files_.path("ms", "fi_contoso"), dir_.file("eqo/setup-state/ms-fi_contoso.yaml"));

  emitter.events.clear();
  EXPECT_TRUE(run(*loaded).error().is(kErrSuspended));
  // Running again is taken as the sign that the person has finished: b is marked done without
  // being run, and a, already done, gives no event.
  EXPECT_THAT(emitter.events, ElementsAre("done:b", "started:c", "input:c:cu:{}"));
  const TimePoint firstStart = loaded->steps["c"].startedAt;

  // The input is still missing: the same request, nothing run, nothing saved.
  emitter.events.clear();
  // Loaded from disk on purpose: the repeated request has to be rebuilt from what was saved, not
  // from memory.
  State again = *files_.load("ms", "fi_contoso");
  EXPECT_TRUE(run(again).error().is(kErrSuspended));
  EXPECT_THAT(emitter.events, ElementsAre("input:c:cu:{}"));
  EXPECT_EQ(*runs_["c"], 1);

  emitter.events.clear();
  // This is the field that c asked for. With it present the step runs a second time and gives its
  // second scripted answer.
  again.setInput("client_secret_file", "/f");
  ASSERT_TRUE(run(again)) << emitter.events.back();
  // Both a and c return the key "k"; the summary holds the later step's 3, not the 1 from a.
  EXPECT_THAT(emitter.events, ElementsAre("started:c", "done:c:{\"k\":\"3\"}",
                                          "completed:fi_contoso:{\"k\":\"3\"}"));
  // A second run of a step keeps its first start time and moves only the update time.
  EXPECT_EQ(again.steps["c"].startedAt, firstStart);
  EXPECT_GT(again.steps["c"].updatedAt, firstStart);
  EXPECT_TRUE(again.steps["b"].output.empty());

  // Everything done: only `completed`.
  emitter.events.clear();
  ASSERT_TRUE(run(again));
  EXPECT_THAT(emitter.events, ElementsAre("completed:fi_contoso:{\"k\":\"3\"}"));
}

TEST_F(RunnerTest, FailuresAndSingleSteps) {
  addStep("a", {Action::failed("bad file", true), Action::failed("broken", false)});
  addStep("b", {Result<Action>(fail(Error("tool exploded")))});
  State state = files_.fresh("google", "w");

  // A recoverable failure suspends just as a hand-off does, and the next run tries the same step
  // again.
  EXPECT_TRUE(run(state).error().is(kErrSuspended));
  auto fatal = run(state);
  ASSERT_FALSE(fatal);
  EXPECT_EQ(fatal.error().message(), "step a failed: broken");
  EXPECT_EQ(files_.load("google", "w")->steps["a"].reason, "broken");

  // Naming a step runs it alone, even though a before it has failed. An error returned by the step
  // passes through unchanged, while a failed action gets the "step a failed:" prefix.
  auto toolError = run(state, "b");
  ASSERT_FALSE(toolError);
  EXPECT_EQ(toolError.error().message(), "tool exploded");
  EXPECT_EQ(state.stepStatus("b"), "failed");

  // The name is checked before anything starts, so no event is added to the list below.
  auto unknown = run(state, "zz");
  EXPECT_EQ(unknown.error().message(), "unknown step \"zz\". Valid steps: [a b]");
  EXPECT_THAT(emitter.events,
              ElementsAre("started:a", "failed:a:bad file:recoverable", "started:a",
                          "failed:a:broken", "started:b", "failed:b:tool exploded"));
}

TEST_F(RunnerTest, StateFileRoundTripAndErrors) {
  State state = files_.fresh("google", "w");
  StepState step;
  step.status = "awaiting_input";
  // Values that YAML could read as a boolean or a number: they have to come back as the text
  // "true" and "007". The message and account add a line break, quotes, a comment sign and a
  // control character.
  step.output = {{"yes", "true"}, {"n", "007"}};
  step.message = "line one\nline \"two\": #x";
  step.fields = {"a", "b"};
  state.setStep("s", step, files_.now());
  state.setInput("account", "odd\x01@x");
  ASSERT_TRUE(files_.save(state));
  auto loaded = files_.load("google", "w");
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->steps["s"].output, step.output);
  EXPECT_EQ(loaded->steps["s"].message, step.message);
  EXPECT_EQ(loaded->steps["s"].fields, step.fields);
  EXPECT_EQ(loaded->input("account"), "odd\x01@x");
  // StepClock moves in whole seconds, so this equality does not depend on fractions of a second
  // surviving the file.
  EXPECT_EQ(loaded->startedAt, state.startedAt);
  EXPECT_EQ(loaded->updatedAt, state.updatedAt);

  EXPECT_TRUE(files_.load("google", "none").error().is(kErrNoState));
  ASSERT_TRUE(files_.reset("google", "w"));
  // The second reset finds no file and still succeeds, so resetting can be repeated.
  ASSERT_TRUE(files_.reset("google", "w"));
  EXPECT_TRUE(files_.load("google", "w").error().is(kErrNoState));

  dir_.write("eqo/setup-state/google-bad.yaml", "provider: [x\n");
  // rfind with position 0 matches only at the start. The parser's own words after the path are
  // left open.
  EXPECT_EQ(files_.load("google", "bad")
                .error()
                .message()
                .rfind("setup: parse " + dir_.file("eqo/setup-state/google-bad.yaml") + ": ", 0),
            0u);
  // This is valid YAML with an unusable time; loading has to fail instead of filling in a default.
  dir_.write("eqo/setup-state/google-bad.yaml", "started_at: yesterday\n");
  EXPECT_FALSE(files_.load("google", "bad"));
}

}  // namespace
}  // namespace eqo::setup
