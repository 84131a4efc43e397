#pragma once

#include <string_view>

#include "util/error.hpp"

namespace eqo::crypto {

// "<what>: <OpenSSL's oldest queued error>", emptying OpenSSL's error queue
// so that a later failure is not blamed on this one.
Error opensslError(std::string_view what);

}  // namespace eqo::crypto
