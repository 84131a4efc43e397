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

// The handle `text` names; kErrMissingLabel without a colon, else
// kErrInvalidHandle where `text` breaks the grammar of isValidHandle.
Result<Handle> parseHandle(std::string_view text);

// Whether `text` is a handle, provider:label: a provider of a-z and a label
// of ASCII letters, digits, '.', '_' and '-', both non-empty, byte-wise.
bool isValidHandle(std::string_view text);

// The kinds of handle whose accounts a tool outside eqo keeps, and the
// prefix ("whatsapp:", "github:") that names them in a handle.
enum class HandleKind { WhatsApp, GitHub };
std::string_view handlePrefix(HandleKind kind);

// "<kind>:<label>".
std::string handleOf(HandleKind kind, std::string_view label);

// `text` without the prefix of `kind`; `text` itself when it has none.
std::string_view withoutPrefix(HandleKind kind, std::string_view text);

}  // namespace eqo
