#pragma once

namespace eqo::buildinfo {

extern const char* const kRelease;  // "0.7.0"
extern const char* const kCommit;   // seven lower-case hex digits
extern const char* const kBuiltAt;  // RFC 3339 UTC, e.g. 2026-11-10T15:03:18Z

}  // namespace eqo::buildinfo
