/*
 * Reads the user name, host name and home directory from the system and makes random hex text. The
 * name and directory lookups report trouble as an empty string or an environment value, while
 * randomHex returns an error.
 */
#include "setup/machine.hpp"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <vector>

#include <fmt/format.h>

#include "crypto/random.hpp"

namespace eqo::setup {

std::string SystemMachine::userName() const {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system sets no limit, so a fixed size stands in.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_name != nullptr) {
    return found->pw_name;
  }
  return env_.value("USER");
}

std::string SystemMachine::hostName() const {
  std::array<char, 256> name{};
  // The array starts zeroed and its last byte is held back, so a truncated name still ends in a
  // null.
  if (::gethostname(name.data(), name.size() - 1) != 0) return "";
  return name.data();
}

std::string SystemMachine::homeDir() const {
  return env_.value("HOME");
}

Result<std::string> SystemMachine::randomHex(std::size_t count) const {
  std::string bytes = EQO_TRY(crypto::randomBytes(count));
  std::string out;
  // Two digits per byte keep leading zeros: byte 10 gives 0a, and 4 bytes give 8 characters.
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

}  // namespace eqo::setup
