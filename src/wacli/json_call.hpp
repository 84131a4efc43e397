#pragma once

#include <string>
#include <utility>
#include <vector>

#include "proc/runner.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/json_output.hpp"

namespace eqo::wacli {

// Runs wacli with `--json` and `args` under a 180 s limit and reads its
// envelope: the `data` of a successful call, else the call's own error, the
// process failure, or "wacli: unreadable output".
class JsonCall {
 public:
  JsonCall(proc::Runner& runner, std::string wacli) : runner_(runner), wacli_(std::move(wacli)) {}

  Result<Json> call(const ContextPtr& context, const std::vector<std::string>& args) const;

 private:
  proc::Runner& runner_;
  std::string wacli_;
};

// The envelope rules of JsonCall on one finished run.
Result<Json> readCallAnswer(const proc::Completed& completed);

}  // namespace eqo::wacli
