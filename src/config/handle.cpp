#include "config/handle.hpp"

#include <fmt/format.h>

#include "base/handle.hpp"
#include "util/quote.hpp"

namespace eqo {
namespace {

Error invalidHandle(std::string_view text) {
  return Error::withCause(fmt::format("{} {}. Expected form: provider:label (e.g. google:work)",
                                      kErrInvalidHandle.text, quote(text)),
                          Error(kErrInvalidHandle));
}

}  // namespace

Result<Handle> parseHandle(std::string_view text) {
  if (text.empty()) return fail(invalidHandle(text));
  auto colon = text.find(':');
  // Tested before the grammar, so that `google` alone gets the hint `google:work` instead of the
  // general error.
  if (colon == std::string_view::npos) {
    return fail(Error::withCause(fmt::format("{}. Use provider:label form, e.g. eqo login {}:work",
                                             kErrMissingLabel.text, text),
                                 Error(kErrMissingLabel)));
  }
  if (!isValidHandle(text)) return fail(invalidHandle(text));
  // For `google:work` the colon is at 6: provider "google", label "work".
  return Handle{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

}  // namespace eqo
