#pragma once

#include <string>
#include <vector>

#include "oauth/token_endpoint.hpp"
#include "provider/provider.hpp"

namespace eqo::provider {

// Taken off every access token's lifetime when it is stored, and again when
// deciding whether it is due: a token is refreshed once less than a minute
// of its real lifetime remains.
inline constexpr auto kRefreshMargin = std::chrono::seconds(30);

// `scopes` with those of openid, email, profile that it lacks put in front,
// in that order.
std::vector<std::string> withIdentityScopes(std::vector<std::string> scopes);

// The requested scopes followed by the granted words, first occurrences
// only, empty words skipped.
std::vector<std::string> recordedScopes(const std::vector<std::string>& requested,
                                        const std::string& granted);

// The longest access-token lifetime believed; a longer `expires_in` (up to
// one that would overflow the clock) counts as this long.
inline constexpr auto kMaxLifetime = std::chrono::hours(24 * 366 * 10);

// When a token issued at `now` with `expiresIn` seconds is treated as
// expired: the lifetime kept between zero and kMaxLifetime, less the margin.
TimePoint expiryFrom(TimePoint now, std::int64_t expiresIn);

// The scope list as the authorization request names it: one blank between.
std::string joinScopes(const std::vector<std::string>& scopes);

// The record of a completed sign-in at `now`: the tokens and granted scopes
// of `response`, the scopes that were requested first.
vault::TokenRecord signedInRecord(const std::string& provider, const std::string& label,
                                  std::string subject, const oauth::TokenResponse& response,
                                  const std::vector<std::string>& requested, TimePoint now);

// True while more than the margin remains before the stored expiry.
bool stillValid(const vault::TokenRecord& record, TimePoint now);

// A copy of `record` carrying the refreshed tokens.
RecordPtr refreshedRecord(const vault::TokenRecord& record, const oauth::TokenResponse& response,
                          TimePoint now);

// kErrScopeNotGranted with `asked` unless every expanded scope is in the
// record.
Result<> checkGranted(const vault::TokenRecord& record, const std::vector<std::string>& expanded,
                      const std::string& asked);

}  // namespace eqo::provider
