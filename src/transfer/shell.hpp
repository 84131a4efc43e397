#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "proc/runner.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace eqo::transfer {

// Where a shell step runs: a host reached through ssh, or this machine.
struct Side {
  std::string host;  // empty: this machine

  bool local() const { return host.empty(); }
  std::string name() const { return host.empty() ? "this machine" : host; }
};

// Put before every step so that tools in ~/.local/bin are found first.
inline constexpr std::string_view kPathPrefix{"PATH=\"$HOME/.local/bin:$PATH\"; "};

// At most `bytes` (0: no limit) pass from the source of a pipe; past that
// it is "<source> sent more than … MiB: not <expected>".
struct SourceLimit {
  std::size_t bytes = 0;
  std::string_view expected;
};

// Runs command texts on a side: `ssh -- <host> <text>` or `sh -c <text>`,
// with ssh and sh from PATH. Every value in a text must be shell-quoted by
// the caller. Secrets reach the children only on standard input.
class Shell {
 public:
  explicit Shell(proc::Runner& runner) : runner_(runner) {}

  // A step: the text behind the PATH prefix, on `side`.
  proc::Command step(const Side& side, std::string_view text) const;
  // The text exactly as given, through ssh to `host`.
  proc::Command direct(const std::string& host, std::string_view text) const;

  proc::Completed run(const ContextPtr& context, const proc::Command& command) {
    return runner_.run(context, command);
  }
  proc::Runner& runner() { return runner_; }

  // The step's standard output, both streams collected; on failure "<side
  // name>: <standard error> <error>", trimmed. An answer is at most
  // kAnswerLimit, its messages at most kChatterLimit.
  Result<std::string> output(const ContextPtr& context, const Side& side, std::string_view text,
                             std::optional<std::string> input = std::nullopt);

  // The source step's standard output streamed into the destination step's
  // standard input, the destination's output discarded. A failed source is
  // reported as "<side name>: <first line of its standard error and error>"
  // (the destination, stopped before it sees the end of its input, is not
  // blamed); a failed destination as its standard error with the error,
  // trimmed.
  Result<> pipe(const ContextPtr& context, const Side& source, std::string_view sourceText,
                const Side& destination, std::string_view destinationText,
                const SourceLimit& limit = {});

 private:
  proc::Runner& runner_;
};

// Hands a child's output to `stream` piece by piece as it arrives.
std::function<void(std::string_view)> streamTo(std::ostream& stream);

// "<stderr> <error>" of a failed run, trimmed.
std::string failureText(const proc::Completed& completed);

}  // namespace eqo::transfer
