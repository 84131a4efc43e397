#pragma once

#include <string>
#include <vector>

#include "proc/runner.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/json_output.hpp"

namespace eqo::gateway::api {

// Runs wacli with `--json` and `args` under a 180 s limit and reads its
// envelope: the `data` of a successful call, else the call's own error, the
// process failure, or "wacli: unreadable output".
class WacliJson {
 public:
  WacliJson(proc::Runner& runner, std::string wacli) : runner_(runner), wacli_(std::move(wacli)) {}

  Result<Json> call(const ContextPtr& context, const std::vector<std::string>& args) const;

 private:
  proc::Runner& runner_;
  std::string wacli_;
};

// The envelope rules on one finished run.
Result<Json> readEnvelope(const proc::Completed& completed);

}  // namespace eqo::gateway::api
