#include "transfer/shell.hpp"

#include "crypto/wipe.hpp"
#include "transfer/limits.hpp"
#include "transfer/relay.hpp"
#include "util/trim.hpp"

namespace eqo::transfer {
namespace {

// The one-time passphrase of a transfer must never reach a child through its
// environment, and neither must a passphrase given to this process.
const std::vector<std::string> kWithheld{"EQO_BUNDLE_PASSPHRASE"};

std::string_view firstLine(std::string_view text) {
  return text.substr(0, text.find('\n'));
}

}  // namespace

std::function<void(std::string_view)> streamTo(std::ostream& stream) {
  // Holds a reference, so the stream must outlive the command that uses this sink. Flushing after
  // each piece shows progress at once.
  return [&stream](std::string_view piece) {
    stream.write(piece.data(), static_cast<std::streamsize>(piece.size())).flush();
  };
}

std::string failureText(const proc::Completed& completed) {
  std::string text = completed.err;
  // With nothing on standard error the joining space would start the text; the trim below removes
  // it.
  if (completed.error) text += " " + completed.error->message();
  return std::string(trimSpace(text));
}

proc::Command Shell::step(const Side& side, std::string_view text) const {
  std::string full = std::string(kPathPrefix) + std::string(text);
  if (side.local())
    return proc::Command{.program = "sh", .args = {"-c", full}, .unsetEnv = kWithheld};
  return direct(side.host, full);
}

// The `--` ends ssh's own options, so a host that starts with a dash is not taken for one. ssh
// hands the text to a shell on the host, which is why its values must be quoted already.
proc::Command Shell::direct(const std::string& host, std::string_view text) const {
  return proc::Command{
      .program = "ssh", .args = {"--", host, std::string(text)}, .unsetEnv = kWithheld};
}

Result<std::string> Shell::output(const ContextPtr& context, const Side& side,
                                  std::string_view text, std::optional<std::string> input) {
  proc::Command command = step(side, text);
  command.stdinData = std::move(input);
  command.outLimit = kAnswerLimit;
  command.errLimit = kChatterLimit;
  proc::Completed done = runner_.run(context, command);
  if (command.stdinData) crypto::wipe(*command.stdinData);
  if (done.outOverLimit) return failf("{}", sentTooMuch(side.name(), kAnswerLimit, "an answer"));
  if (done.errOverLimit) {
    return failf("{}", sentTooMuch(side.name(), kChatterLimit, "a message"));
  }
  if (!done.ok()) return failf("{}: {}", side.name(), failureText(done));
  return std::move(done.out);
}

Result<> Shell::pipe(const ContextPtr& context, const Side& source, std::string_view sourceText,
                     const Side& destination, std::string_view destinationText,
                     const SourceLimit& limit) {
  proc::Command send = step(source, sourceText);
  send.outLimit = limit.bytes;
  send.errLimit = kChatterLimit;
  proc::Command receive = step(destination, destinationText);
  receive.outSink = [](std::string_view) {};
  receive.errLimit = kChatterLimit;
  Relayed relayed = relay(context, runner_, std::move(send), "", std::move(receive));
  if (relayed.sent.outOverLimit) {
    return failf("{}", sentTooMuch(source.name(), limit.bytes, limit.expected));
  }
  // A failed source is the cause to show, in its own words: the destination
  // was stopped before the end of what it left (an empty token, half an
  // archive).
  if (!relayed.sent.ok() && !relayed.senderStopped) {
    return failf("{}: {}", source.name(), firstLine(failureText(relayed.sent)));
  }
  if (!relayed.received.ok()) return failf("{}", failureText(relayed.received));
  return {};
}

}  // namespace eqo::transfer
