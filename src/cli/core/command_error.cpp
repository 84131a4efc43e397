/*
 * Turns failure classes into exit statuses through one small table, finds the class of a whole
 * error by way of commandErrorOf(), and loads a configuration so that only a missing one is
 * forgiven.
 */
#include "cli/core/command_error.hpp"

namespace eqo::cli {
namespace {

struct ClassEntry {
  FailureClass failureClass;
  int status;
};

constexpr ClassEntry kClasses[] = {
    {FailureClass::User, 1},      {FailureClass::Auth, 2},   {FailureClass::Network, 3},
    {FailureClass::Throttled, 4}, {FailureClass::Server, 5},
};

const ClassEntry& entryOf(FailureClass failureClass) {
  for (const auto& entry : kClasses) {
    if (entry.failureClass == failureClass) return entry;
  }
  // A class without a row gets the first one, status 1, so the User row must stay at the top.
  return kClasses[0];
}

}  // namespace

int exitStatus(FailureClass failureClass) {
  return entryOf(failureClass).status;
}

int exitStatus(const Error& error) {
  const Error* command = commandErrorOf(error);
  // What commandErrorOf() returns must carry a class, since the result of failureClassOf() is
  // dereferenced directly.
  return command != nullptr ? exitStatus(*failureClassOf(*command))
                            : exitStatus(FailureClass::User);
}

Error suffixedError(FailureClass failureClass, std::string_view message) {
  return commandError(failureClass, fmt::format("{} ({})", message, classSuffix(failureClass)));
}

Result<config::Config> loadConfigTolerant(const std::string& path) {
  auto loaded = config::load(path);
  if (loaded) return loaded;
  if (loaded.error().is(config::kErrNotConfigured)) return config::Config{};
  return fail(commandError(FailureClass::User, loaded.error().message()));
}

}  // namespace eqo::cli
