/*
 * Defines the parsed form of a handle, and the sentinels that let callers tell a missing label
 * from text that is otherwise malformed.
 */
#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace eqo {

inline constexpr Sentinel kErrInvalidHandle{"invalid handle"};
inline constexpr Sentinel kErrMissingLabel{"missing label"};

// provider:label, e.g. google:work, whatsapp:biz.
struct Handle {
  std::string provider;
  std::string label;

  std::string str() const { return provider + ":" + label; }
  bool operator==(const Handle&) const = default;
};

Result<Handle> parseHandle(std::string_view text);

}  // namespace eqo
