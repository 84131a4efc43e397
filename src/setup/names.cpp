/*
 * Derives the names a setup uses, some from an account address and some from the machine's user
 * and host names. Account addresses are split at the first "@", and each part is reduced to
 * lower-case ASCII letters, digits and a filler before the separators go in. The generated names
 * drop unwanted bytes from the user and host instead and take in random hex, so a failure to get
 * it is passed on to the caller.
 */
#include "setup/names.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace eqo::setup {
namespace {

bool isLower(char c) {
  return c >= 'a' && c <= 'z';
}
bool isUpper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
char lowered(char c) {
  return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

// Lower-case letters and digits kept, upper case lowered, every other byte
// replaced.
std::string mapBytes(std::string_view text, char replacement, bool keepUnderscore) {
  // Works byte by byte, so the result is as long as the input and a two-byte UTF-8 letter becomes
  // two replacements.
  std::string out;
  for (char c : text) {
    char l = lowered(c);
    bool keep = isLower(l) || isDigit(l) || (keepUnderscore && c == '_');
    out += keep ? l : replacement;
  }
  return out;
}

std::string lowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lowered(c);
  return out;
}

// The domain up to its first dot, unless the dot is its first character.
std::string_view firstDomainLabel(std::string_view domain) {
  auto dot = domain.find('.');
  return dot == std::string_view::npos || dot == 0 ? domain : domain.substr(0, dot);
}

std::string sanitizeAppNamePart(std::string_view part) {
  std::string out = mapBytes(part, '_', true);
  // Mapping keeps the length, so "x" stands in for an empty part: "joe@" ends as "eqo_joe_x".
  return out.empty() ? "x" : out;
}

// Letters, digits and hyphens only.
std::string keepNameBytes(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (isLower(c) || isUpper(c) || isDigit(c) || c == '-') out += c;
  }
  return out;
}

}  // namespace

std::string labelFromAccount(std::string_view account) {
  auto at = account.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == account.size()) {
    return mapBytes(account, '-', false);
  }
  std::string local = lowerASCII(account.substr(0, at));
  std::string domain = lowerASCII(account.substr(at + 1));
  local.resize(std::min<std::size_t>(local.size(), 2));
  return mapBytes(local, '-', false) + "_" + mapBytes(firstDomainLabel(domain), '-', false);
}

std::string appNameFromAccount(std::string_view account) {
  if (account.empty()) return "eqo";
  auto at = account.find('@');
  if (at == std::string_view::npos || at == 0) return "eqo_" + sanitizeAppNamePart(account);
  return "eqo_" + sanitizeAppNamePart(account.substr(0, at)) + "_" +
         sanitizeAppNamePart(firstDomainLabel(account.substr(at + 1)));
}

Result<std::string> generateProjectID(const Machine& machine) {
  std::string user = machine.userName();
  user = user.empty() ? "user" : lowerASCII(keepNameBytes(user));
  std::string random = EQO_TRY(machine.randomHex(3));
  // Three random bytes print as six hex digits, of which the first five are kept.
  return fmt::format("eqo-{}-{}", user, random.substr(0, 5));
}

Result<std::string> generateAppDisplayName(const Machine& machine, std::string_view label) {
  std::string user = machine.userName();
  // Case is kept here, unlike in the project ID.
  user = user.empty() ? "user" : keepNameBytes(user);
  std::string host = machine.hostName();
  host = host.empty() ? "host" : keepNameBytes(host);
  std::string random = EQO_TRY(machine.randomHex(4));
  return fmt::format("eqo-{}-{}-{}-{}", user, host, label, random);
}

}  // namespace eqo::setup
