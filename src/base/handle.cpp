/*
 * Parses and checks handles by plain byte tests, and adds or strips the prefixes of the kinds kept
 * by outside tools. parseHandle first sorts out text without a colon, which has an error of its
 * own, then lets isValidHandle decide, so the split that follows can rely on both parts being
 * non-empty.
 */
#include "base/handle.hpp"

#include <fmt/format.h>

#include "util/quote.hpp"

namespace eqo {
namespace {

bool isLabelChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

Error invalidHandle(std::string_view text) {
  // The full message is the outer error and the sentinel sits in its cause, so the kind can be
  // matched apart from the wording.
  return Error::withCause(fmt::format("{} {}. Expected form: provider:label (e.g. google:work)",
                                      kErrInvalidHandle.text, quote(text)),
                          Error(kErrInvalidHandle));
}

}  // namespace

bool isValidHandle(std::string_view text) {
  auto colon = text.find(':');
  // For "google:" the colon is at 6 and the size is 7, so the empty label is refused here.
  if (colon == 0 || colon == std::string_view::npos || colon + 1 == text.size()) return false;
  for (char c : text.substr(0, colon)) {
    if (c < 'a' || c > 'z') return false;
  }
  // The label starts after the first colon and may not hold another, so "a:b:c" is invalid.
  for (char c : text.substr(colon + 1)) {
    if (!isLabelChar(c)) return false;
  }
  return true;
}

std::string_view handlePrefix(HandleKind kind) {
  switch (kind) {
    case HandleKind::WhatsApp:
      return "whatsapp:";
    case HandleKind::GitHub:
      return "github:";
  }
  return "";
}

std::string handleOf(HandleKind kind, std::string_view label) {
  std::string handle(handlePrefix(kind));
  handle += label;
  return handle;
}

std::string_view withoutPrefix(HandleKind kind, std::string_view text) {
  const std::string_view prefix = handlePrefix(kind);
  if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

Result<Handle> parseHandle(std::string_view text) {
  if (text.empty()) return fail(invalidHandle(text));
  auto colon = text.find(':');
  if (colon == std::string_view::npos) {
    return fail(Error::withCause(fmt::format("{}. Use provider:label form, e.g. eqo login {}:work",
                                             kErrMissingLabel.text, text),
                                 Error(kErrMissingLabel)));
  }
  if (!isValidHandle(text)) return fail(invalidHandle(text));
  return Handle{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

}  // namespace eqo
