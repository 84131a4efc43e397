/*
 * Puts a wait status into words, reading whatever is not a normal exit as death by signal.
 */
#include "proc/exit_text.hpp"

#include <sys/wait.h>

#include <cstring>

#include <fmt/format.h>

namespace eqo::proc {

std::string exitText(int waitStatus) {
  if (WIFEXITED(waitStatus)) return fmt::format("exit status {}", WEXITSTATUS(waitStatus));
  std::string name = ::strsignal(WTERMSIG(waitStatus));
  // Adding 32 lowers an ASCII capital: "Killed" becomes "killed".
  if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] + 32);
  return "signal: " + name;
}

}  // namespace eqo::proc
