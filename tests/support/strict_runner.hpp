#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "proc/runner.hpp"

namespace eqo::testing {

// A proc::Runner that only answers the calls a test scripted, in order. An
// unscripted call fails the test (and the command sees a failed run); a
// scripted call never made fails it when the runner is destroyed. As with a
// real child, a scripted call starts (onStart hears of it) unless its answer
// is proc::kErrNotFound, and its output goes to the command's sinks where it
// set them.
class StrictRunner final : public proc::Runner {
 public:
  struct Expected {
    std::string program;
    std::vector<std::string> args;
    proc::Completed answer;
  };

  StrictRunner() = default;
  StrictRunner(const StrictRunner&) = delete;
  StrictRunner& operator=(const StrictRunner&) = delete;
  ~StrictRunner() override {
    for (const auto& left : expected_) {
      ADD_FAILURE() << "scripted call never made: " << describe(left.program, left.args);
    }
  }

  // The next call must run `program` with exactly `args`; it answers `answer`.
  void expect(std::string program, std::vector<std::string> args, proc::Completed answer) {
    expected_.push_back({std::move(program), std::move(args), std::move(answer)});
  }
  // Programs lookPath finds, as "/fake/bin/<name>"; any other name fails the test.
  void onPath(std::string name) { onPath_.push_back(std::move(name)); }

  Result<std::string> lookPath(std::string_view name) const override {
    for (const auto& known : onPath_) {
      if (known == name) return "/fake/bin/" + known;
    }
    ADD_FAILURE() << "unscripted lookPath: " << name;
    return fail(Error("unscripted lookPath"));
  }

  proc::Completed run(const ContextPtr&, const proc::Command& command) override {
    if (expected_.empty() || expected_.front().program != command.program ||
        expected_.front().args != command.args) {
      ADD_FAILURE() << "unscripted call: " << describe(command.program, command.args);
      proc::Completed refused;
      refused.error = Error("unscripted call");
      return refused;
    }
    proc::Completed answer = std::move(expected_.front().answer);
    expected_.pop_front();
    return played(command, std::move(answer));
  }
  using proc::Runner::run;

 private:
  static constexpr pid_t kScriptedPid = 4242;

  static proc::Completed played(const proc::Command& command, proc::Completed answer) {
    if (answer.error && answer.error->is(proc::kErrNotFound)) return answer;
    if (command.onStart) command.onStart(kScriptedPid);
    if (command.outSink && !answer.out.empty()) command.outSink(std::exchange(answer.out, {}));
    if (command.errSink && !answer.err.empty()) command.errSink(std::exchange(answer.err, {}));
    return answer;
  }

  static std::string describe(const std::string& program, const std::vector<std::string>& args) {
    std::string text = program;
    for (const auto& arg : args) text += " " + arg;
    return text;
  }

  std::deque<Expected> expected_;
  std::vector<std::string> onPath_;
};

}  // namespace eqo::testing
