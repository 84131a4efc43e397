#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace eqo::net {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Percent-encodes for a query component: unreserved bytes stay, a blank
// becomes '+', everything else %XX (upper-case hex).
std::string queryEscape(std::string_view text);

// Percent-encodes one path segment: like queryEscape, but a blank is %20 and
// the characters a segment may hold as they are (":@$&+=") stay.
std::string pathEscape(std::string_view text);

// The reverse of queryEscape; nullopt for a malformed %-sequence.
std::optional<std::string> queryUnescape(std::string_view text);

// Decodes the %XX sequences of a URL path ('+' stays); nullopt when malformed.
std::optional<std::string> pathUnescape(std::string_view text);

// "a=1&b=2" with the keys in ascending byte order: the form body of
// application/x-www-form-urlencoded and the query string of built URLs.
std::string encodeQuery(const std::map<std::string, std::string>& fields);

// Pairs of a query string (no leading '?') in their order; pairs that do
// not decode are skipped.
QueryPairs parseQuery(std::string_view query);

// The first value of `key`, or the empty text.
std::string firstValue(const QueryPairs& pairs, std::string_view key);

// The query part of a request target or URL ("/cb?x=1#f" → "x=1").
std::string_view queryOf(std::string_view target);

// `base` followed by '?' (or '&' when it already has a query) and the
// encoded fields.
std::string withQuery(std::string_view base, const std::map<std::string, std::string>& fields);

}  // namespace eqo::net
