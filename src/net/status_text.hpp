#pragma once

namespace eqo::net {

// The reason phrase HTTP gives a status code ("Not Found" for 404); empty
// for a code without one.
const char* reasonPhrase(int status);

}  // namespace eqo::net
