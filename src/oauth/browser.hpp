#pragma once

#include <chrono>
#include <string>

#include "util/environment.hpp"
#include "util/error.hpp"

namespace eqo::oauth {

// Opens a URL in the user's browser.
class BrowserOpener {
 public:
  virtual ~BrowserOpener() = default;
  // "open browser: <reason>" on failure.
  virtual Result<> open(const std::string& url) = 0;
};

// Runs the program named by BROWSER, else xdg-open, with the URL as its only
// argument — never through a shell, so no part of the URL is interpreted.
// The program's standard output goes to our standard error (standard output
// carries data such as tokens) and its standard input is /dev/null. A
// program that ends with a failure status within `grace` counts as a
// failure; one still running then (a browser that stays in the foreground)
// counts as success and is left to run.
class SystemBrowser final : public BrowserOpener {
 public:
  explicit SystemBrowser(const Environment& env,
                         std::chrono::milliseconds grace = std::chrono::seconds(2));
  Result<> open(const std::string& url) override;

  // The program that open runs for this environment.
  std::string program() const;

 private:
  const Environment& env_;
  std::chrono::milliseconds grace_;
};

}  // namespace eqo::oauth
