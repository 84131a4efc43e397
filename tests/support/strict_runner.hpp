#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "proc/runner.hpp"

namespace eqo::testing {

// A proc::Runner that only answers the calls a test scripted, in order. An
// unscripted call fails the test (and the command sees a failed run); a
// scripted call never made fails it when the runner is destroyed.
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
    return answer;
  }
  using proc::Runner::run;

 private:
  static std::string describe(const std::string& program, const std::vector<std::string>& args) {
    std::string text = program;
    for (const auto& arg : args) text += " " + arg;
    return text;
  }

  std::deque<Expected> expected_;
  std::vector<std::string> onPath_;
};

}  // namespace eqo::testing
