#include "transfer/shell.hpp"

#include "crypto/wipe.hpp"
#include "util/casefold.hpp"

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
  return [&stream](std::string_view piece) {
    stream.write(piece.data(), static_cast<std::streamsize>(piece.size())).flush();
  };
}

std::string failureText(const proc::Completed& completed) {
  std::string text = completed.err;
  if (completed.error) text += " " + completed.error->message();
  return std::string(trimSpace(text));
}

proc::Command Shell::step(const Side& side, std::string_view text) const {
  std::string full = std::string(kPathPrefix) + std::string(text);
  if (side.local())
    return proc::Command{.program = "sh", .args = {"-c", full}, .unsetEnv = kWithheld};
  return direct(side.host, full);
}

proc::Command Shell::direct(const std::string& host, std::string_view text) const {
  return proc::Command{
      .program = "ssh", .args = {"--", host, std::string(text)}, .unsetEnv = kWithheld};
}

Result<std::string> Shell::output(const ContextPtr& context, const Side& side,
                                  std::string_view text, std::optional<std::string> input) {
  proc::Command command = step(side, text);
  command.stdinData = std::move(input);
  proc::Completed done = runner_.run(context, command);
  if (command.stdinData) crypto::wipe(*command.stdinData);
  if (!done.ok()) return failf("{}: {}", side.name(), failureText(done));
  return std::move(done.out);
}

Result<> Shell::pipe(const ContextPtr& context, const Side& source, std::string_view sourceText,
                     const Side& destination, std::string_view destinationText) {
  proc::Completed sent = runner_.run(context, step(source, sourceText));
  // A failed source is the cause to show; the destination is not started on
  // what it left (an empty token, half an archive).
  if (!sent.ok()) {
    crypto::wipe(sent.out);
    return failf("{}: {}", source.name(), firstLine(failureText(sent)));
  }
  proc::Command receive = step(destination, destinationText);
  receive.stdinData = std::move(sent.out);
  receive.outSink = [](std::string_view) {};
  proc::Completed received = runner_.run(context, receive);
  crypto::wipe(*receive.stdinData);
  if (!received.ok()) return failf("{}", failureText(received));
  return {};
}

}  // namespace eqo::transfer
