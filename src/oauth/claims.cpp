/*
 * Reads the account names out of an ID token: the middle of its three segments is
 * base64url-decoded, parsed as JSON and copied member by member into Claims. The first step that
 * fails ends the call with an error.
 */
#include "oauth/claims.hpp"

#include <nlohmann/json.hpp>

#include "crypto/base64url.hpp"
#include "util/json_member.hpp"

namespace eqo::oauth {
namespace {

// A member that is absent or null reads as empty; any other non-text value
// makes the claims unreadable.
Result<std::string> textMember(const nlohmann::json& object, const char* name) {
  auto value = optionalMember<std::string>(object, name);
  if (!value) return failf("member {} is not a string", name);
  return value->value_or("");
}

}  // namespace

Result<Claims> parseClaims(std::string_view idToken) {
  auto first = idToken.find('.');
  // A missing first dot is passed on as npos, since npos + 1 would wrap to 0 and search from the
  // start.
  auto second = first == std::string_view::npos ? first : idToken.find('.', first + 1);
  if (second == std::string_view::npos || idToken.find('.', second + 1) != std::string_view::npos) {
    return failf("malformed id token: expected 3 segments");
  }
  // For "a.b.c" the dots are at 1 and 3, so this takes 3 - 1 - 1 = 1 character from index 2.
  auto payload = crypto::decodeBase64Url(idToken.substr(first + 1, second - first - 1));
  if (!payload) return fail(wrapf(payload.error(), "decode id token payload"));

  // With exceptions off, bad JSON comes back as a discarded value.
  auto parsed = nlohmann::json::parse(*payload, nullptr, false);
  if (parsed.is_discarded()) return failf("parse id token claims: invalid JSON");
  if (!parsed.is_object()) return failf("parse id token claims: payload is not an object");
  Claims claims;
  struct Field {
    const char* name;
    std::string Claims::*member;
  };
  // A further claim needs a row here and a member in Claims.
  for (const Field& field :
       {Field{"sub", &Claims::sub}, Field{"email", &Claims::email}, Field{"upn", &Claims::upn},
        Field{"preferred_username", &Claims::preferredUsername}}) {
    auto value = textMember(parsed, field.name);
    if (!value) return fail(wrapf(value.error(), "parse id token claims"));
    claims.*field.member = std::move(*value);
  }
  return claims;
}

}  // namespace eqo::oauth
