#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "util/context.hpp"
#include "util/environment.hpp"
#include "util/error.hpp"

namespace eqo::transfer {

inline constexpr std::string_view kPassphraseVariable{"EQO_BUNDLE_PASSPHRASE"};
inline constexpr std::size_t kMinPassphraseLength = 8;

// Where a person types a secret that is not shown.
class HiddenInput {
 public:
  virtual ~HiddenInput() = default;
  // One line, typed with echo off; echo is back on when this returns.
  // `prompt` is written once echo is off, so that nothing typed as soon as
  // the prompt shows can be echoed.
  virtual Result<std::string> readHidden(const ContextPtr& context,
                                         const std::function<void()>& prompt) = 0;
};

// Opens the controlling terminal; its error when there is none.
using OpenHiddenInput = std::function<Result<std::unique_ptr<HiddenInput>>()>;

// The controlling terminal with echo turned off while a line is typed.
Result<std::unique_ptr<HiddenInput>> openTerminalInput();

struct PassphrasePrompt {
  std::string_view prompt;
  bool confirm = false;
};

// EQO_BUNDLE_PASSPHRASE when set and not empty (taken as it is); otherwise
// asks on the terminal, prompts written to `prompts`: "no terminal to ask
// for a passphrase; set EQO_BUNDLE_PASSPHRASE", "passphrases do not match",
// "passphrase must be at least 8 characters".
Result<std::string> readPassphrase(const ContextPtr& context, const Environment& env,
                                   const OpenHiddenInput& openInput, std::ostream& prompts,
                                   const PassphrasePrompt& ask);

// A line without its trailing carriage returns and line feeds.
std::string_view dropLineEnd(std::string_view line);

}  // namespace eqo::transfer
