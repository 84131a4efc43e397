/*
 * Gets a passphrase from the environment or, failing that, from a terminal with echo off.
 * readPassphrase opens the input through a callback, and askOnce prompts, reads and strips the
 * line end. Once a first entry has been read, each failure path wipes it before returning.
 */
#include "transfer/passphrase.hpp"

#include "crypto/digest.hpp"
#include "crypto/wipe.hpp"
#include "proc/echo_guard.hpp"
#include "proc/terminal.hpp"

namespace eqo::transfer {
namespace {

class TerminalInput final : public HiddenInput {
 public:
  explicit TerminalInput(proc::Terminal terminal) : terminal_(std::move(terminal)) {}

  Result<std::string> readHidden(const ContextPtr& context,
                                 const std::function<void()>& prompt) override {
    // Lives until the function returns, so echo stays off through the prompt and the whole line
    // and comes back even when the read fails.
    proc::EchoGuard quiet = EQO_TRY(proc::EchoGuard::off(terminal_.fd()));
    prompt();
    return terminal_.readLine(context);
  }

 private:
  proc::Terminal terminal_;
};

Result<std::string> askOnce(const ContextPtr& context, HiddenInput& input, std::ostream& prompts,
                            std::string_view prompt) {
  auto line = input.readHidden(context, [&] { prompts << prompt << std::flush; });
  // The typed Enter isn't echoed, so the cursor is moved to a new line here, even after a failed
  // read.
  prompts << "\n" << std::flush;
  if (!line) return line;
  // Shortens in place instead of making another copy of the secret: "abc\r\n" goes from 5 bytes to
  // 3.
  line->resize(dropLineEnd(*line).size());
  return line;
}

}  // namespace

Result<std::unique_ptr<HiddenInput>> openTerminalInput() {
  proc::Terminal terminal = EQO_TRY(proc::Terminal::open());
  return std::make_unique<TerminalInput>(std::move(terminal));
}

std::string_view dropLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

Result<std::string> readPassphrase(const ContextPtr& context, const Environment& env,
                                   const OpenHiddenInput& openInput, std::ostream& prompts,
                                   const PassphrasePrompt& ask) {
  std::string fromEnv = env.value(kPassphraseVariable);
  // Returned ahead of the confirmation and length checks, which apply to typed input only.
  if (!fromEnv.empty()) return fromEnv;

  auto input = openInput();
  if (!input) return failf("no terminal to ask for a passphrase; set {}", kPassphraseVariable);
  std::string passphrase = EQO_TRY(askOnce(context, **input, prompts, ask.prompt));
  if (ask.confirm) {
    auto again = askOnce(context, **input, prompts, "Repeat passphrase: ");
    // Handled by hand rather than with EQO_TRY, because the first entry has to be wiped before
    // returning.
    if (!again) {
      crypto::wipe(passphrase);
      return again;
    }
    // The result is kept in a variable so that the second entry can be wiped whether or not the
    // two match.
    bool same = crypto::constantTimeEquals(passphrase, *again);
    crypto::wipe(*again);
    if (!same) {
      crypto::wipe(passphrase);
      return failf("passphrases do not match");
    }
  }
  if (passphrase.size() < kMinPassphraseLength) {
    crypto::wipe(passphrase);
    return failf("passphrase must be at least {} characters", kMinPassphraseLength);
  }
  return passphrase;
}

}  // namespace eqo::transfer
