#pragma once

#include <string>
#include <vector>

#include "util/environment.hpp"
#include "util/error.hpp"

namespace eqo::proc {

// Replaces the current process image with another program. Behind an
// interface so that commands that end in an exec can be tested.
class Replacer {
 public:
  virtual ~Replacer() = default;
  // Returns only when the replacement failed. `program` is an absolute or
  // relative path when it holds a slash, else a name searched on PATH (a
  // miss is marked kErrNotFound). `args` is the whole argument vector, word
  // 0 included; `env` the whole environment.
  virtual Error exec(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env) = 0;
};

// execve after a PATH search in `environment`'s PATH, with the signal mask
// the process had before eqo blocked SIGINT and SIGTERM.
class ExecReplacer final : public Replacer {
 public:
  explicit ExecReplacer(Environment environment) : environment_(std::move(environment)) {}
  Error exec(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env) override;

 private:
  Environment environment_;
};

}  // namespace eqo::proc
