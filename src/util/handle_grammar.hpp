#pragma once

#include <string_view>

namespace eqo {

// Whether `text` is a handle, provider:label: a provider of a-z and a label
// of ASCII letters, digits, '.', '_' and '-', both non-empty, byte-wise.
bool isValidHandle(std::string_view text);

}  // namespace eqo
