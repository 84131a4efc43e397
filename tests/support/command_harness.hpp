#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "util/context.hpp"
#include "util/error.hpp"
#include "util/streams.hpp"

namespace eqo::testing {

// The standard streams of a command run in this process: `input` is what it
// reads, `out` and `err` what it printed.
struct CommandStreams {
  explicit CommandStreams(std::string input = "") : in(std::move(input)) {}
  CommandStreams(const CommandStreams&) = delete;
  CommandStreams& operator=(const CommandStreams&) = delete;

  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  Streams io{in, out, err};
};

// Calls a command's run<Name>(context, deps, options, args) the way the
// command tree does once the flags are parsed, with a fresh context.
template <typename RunFn, typename Deps, typename Options>
Result<> runCommand(RunFn run, const Deps& deps, const Options& options,
                    const std::vector<std::string>& args) {
  return run(Context::background(), deps, options, args);
}

}  // namespace eqo::testing
