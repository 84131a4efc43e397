#pragma once

#include <string>
#include <string_view>

namespace eqo {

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
