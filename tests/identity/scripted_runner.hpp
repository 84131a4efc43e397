/*
 * Lets tests script process results without starting a process: answer() fills a map, and run()
 * looks results up there without removing them, so one answer serves repeated runs.
 */
#pragma once

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "proc/runner.hpp"

namespace eqo::identity::testing {

// Answers runs by their arguments (joined by blanks); anything unscripted
// fails with exit status 1. Records every run.
class ScriptedRunner final : public proc::Runner {
 public:
  // A second answer for the same arguments replaces the first. A nonzero code also sets error, so
  // callers that test either one see the failure.
  void answer(const std::string& args, std::string out, int code = 0, std::string err = "") {
    proc::Completed done;
    done.out = std::move(out);
    done.err = std::move(err);
    done.exitCode = code;
    if (code != 0) done.error = errorf("exit status {}", code);
    answers_[args] = done;
  }
  Result<std::string> lookPath(std::string_view name) const override {
    return "/usr/local/bin/" + std::string(name);
  }
  using proc::Runner::run;
  proc::Completed run(const ContextPtr&, const proc::Command& command) override {
    // The key drops word boundaries, so {"a b"} and {"a", "b"} share one answer.
    std::string key = fmt::format("{}", fmt::join(command.args, " "));
    calls.push_back(key);
    auto it = answers_.find(key);
    if (it != answers_.end()) return it->second;
    proc::Completed failed;
    failed.exitCode = 1;
    failed.error = Error("exit status 1");
    return failed;
  }

  std::vector<std::string> calls;

 private:
  std::map<std::string, proc::Completed> answers_;
};

}  // namespace eqo::identity::testing
