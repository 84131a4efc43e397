#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "util/environment.hpp"
#include "util/error.hpp"

namespace eqo::setup {

// Facts about the operator's machine that steps build names and paths from.
class Machine {
 public:
  virtual ~Machine() = default;
  // The login name of the current user; empty when unknown.
  virtual std::string userName() const = 0;
  // The host name; empty when it cannot be read.
  virtual std::string hostName() const = 0;
  // The user's home directory; empty when unknown.
  virtual std::string homeDir() const = 0;
  // `count` bytes from a secure random source, as lower-case hex.
  virtual Result<std::string> randomHex(std::size_t count) const = 0;
};

class SystemMachine final : public Machine {
 public:
  explicit SystemMachine(const Environment& env) : env_(env) {}

  std::string userName() const override;
  std::string hostName() const override;
  std::string homeDir() const override;
  Result<std::string> randomHex(std::size_t count) const override;

 private:
  const Environment& env_;
};

}  // namespace eqo::setup
