#pragma once

#include <string>

namespace eqo::proc {

// How a child ended, in the words error messages use: "exit status 1",
// "signal: killed". `waitStatus` is what waitpid reported.
std::string exitText(int waitStatus);

}  // namespace eqo::proc
