/*
 * Holds the scope and expiry rules that the Google and Microsoft providers share. A sign-in
 * response becomes a record with a merged scope list and a shortened expiry; later calls test that
 * expiry, check scopes against that list and derive a successor record after a refresh. The
 * functions keep no state and take the current time as an argument.
 */
#include "provider/login_record.hpp"

#include <algorithm>

#include "provider/scope_aliases.hpp"

namespace eqo::provider {
namespace {

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// For example, {"email", "x"} becomes openid, profile, email, x: scopes already present keep their
// place.
std::vector<std::string> withIdentityScopes(std::vector<std::string> scopes) {
  std::vector<std::string> front;
  for (const char* scope : {"openid", "email", "profile"}) {
    if (!contains(scopes, scope)) front.emplace_back(scope);
  }
  front.insert(front.end(), std::make_move_iterator(scopes.begin()),
               std::make_move_iterator(scopes.end()));
  return front;
}

// Requested "openid", "a" with granted "a b" gives openid, a, b. An empty `granted` leaves just
// the requested scopes.
std::vector<std::string> recordedScopes(const std::vector<std::string>& requested,
                                        const std::string& granted) {
  std::vector<std::string> out;
  auto add = [&](const std::string& scope) {
    if (!scope.empty() && !contains(out, scope)) out.push_back(scope);
  };
  for (const auto& scope : requested) add(scope);
  for (const auto& word : splitWords(granted)) add(word);
  return out;
}

// Clamped before the addition so that a huge value cannot overflow the time point. At 12:00:00 a
// lifetime of 3600 gives 12:59:30; zero or a negative one gives 11:59:30, already expired.
TimePoint expiryFrom(TimePoint now, std::int64_t expiresIn) {
  const std::int64_t longest = std::chrono::seconds(kMaxLifetime).count();
  return now + std::chrono::seconds(std::clamp<std::int64_t>(expiresIn, 0, longest)) -
         kRefreshMargin;
}

// With a stored expiry of 12:59:30 this holds until just before 12:59:00.
bool stillValid(const vault::TokenRecord& record, TimePoint now) {
  // Compared without subtracting: the never-set expiry is the smallest time
  // point, and expiry minus now would overflow into "far in the future".
  return record.expiresAt > now + kRefreshMargin;
}

RecordPtr refreshedRecord(const vault::TokenRecord& record, const oauth::TokenResponse& response,
                          TimePoint now) {
  auto next = std::make_shared<vault::TokenRecord>(record);
  next->accessToken = response.accessToken;
  // A server may omit the refresh token when the old one stays in use; overwriting it with the
  // empty string would end the login.
  if (!response.refreshToken.empty()) next->refreshToken = response.refreshToken;
  next->issuedAt = now;
  next->expiresAt = expiryFrom(now, response.expiresIn);
  return next;
}

// `asked` appears only in the message, so that the user sees the scope as typed and not its
// expansion.
Result<> checkGranted(const vault::TokenRecord& record, const std::vector<std::string>& expanded,
                      const std::string& asked) {
  for (const auto& scope : expanded) {
    if (!contains(record.scopes, scope)) {
      return fail(Error::withCause(fmt::format("{}: {}", kErrScopeNotGranted.text, asked),
                                   Error(kErrScopeNotGranted)));
    }
  }
  return {};
}

std::string joinScopes(const std::vector<std::string>& scopes) {
  std::string joined;
  for (const auto& scope : scopes) {
    if (!joined.empty()) joined += ' ';
    joined += scope;
  }
  return joined;
}

vault::TokenRecord signedInRecord(const std::string& provider, const std::string& label,
                                  std::string subject, const oauth::TokenResponse& response,
                                  const std::vector<std::string>& requested, TimePoint now) {
  vault::TokenRecord record;
  record.provider = provider;
  record.label = label;
  // For example "google:work" for the label "work".
  record.handle = provider + ":" + label;
  record.subject = std::move(subject);
  record.refreshToken = response.refreshToken;
  record.accessToken = response.accessToken;
  record.expiresAt = expiryFrom(now, response.expiresIn);
  record.scopes = recordedScopes(requested, response.scope);
  record.issuedAt = now;
  return record;
}

}  // namespace eqo::provider
