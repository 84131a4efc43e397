#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/handle.hpp"
#include "identity/adapter.hpp"
#include "proc/replacer.hpp"
#include "util/context.hpp"
#include "util/streams.hpp"

namespace eqo::cli {

struct IdentityLoginDeps {
  Streams& io;
  proc::Replacer& replacer;
  // The environment the tool starts from.
  std::function<std::vector<std::string>()> environ;
};

// `eqo login` for a handle whose kind another tool owns: stores nothing and
// hands the terminal to the tool's own pairing or sign-in command (or, with
// `dryRun`, prints it). Returns only on failure or after a dry run.
Result<> runIdentityLogin(const ContextPtr& context, const IdentityLoginDeps& deps,
                          identity::Adapter& adapter, const Handle& handle, bool dryRun);

}  // namespace eqo::cli
