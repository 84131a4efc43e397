#pragma once

#include <map>
#include <string>
#include <vector>

#include "util/context.hpp"
#include "util/environment.hpp"
#include "util/error.hpp"
#include "util/file_lock.hpp"

namespace eqo::features {

// The scope aliases switched off per handle (features.yaml).
class State {
 public:
  std::vector<std::string> disabledFor(const std::string& handle) const;
  // Appends `alias` unless already present.
  void disable(const std::string& handle, const std::string& alias);
  // Removes every occurrence; an emptied list removes the handle.
  void enable(const std::string& handle, const std::string& alias);
  void reset(const std::string& handle);

  // Lists de-duplicated and sorted, handles without aliases dropped.
  void normalize();
  const std::map<std::string, std::vector<std::string>>& disabled() const { return disabled_; }

 private:
  friend Result<State> load(const std::string& path);
  std::map<std::string, std::vector<std::string>> disabled_;
};

// <config dir>/features.yaml; "features: resolve home: …".
Result<std::string> path(const Environment& env);
// A missing file is an empty state.
Result<State> load(const std::string& path);
// Normalises `state`, then writes it (directory 0700 when created, file 0600).
Result<> save(State& state, const std::string& path);
// The exclusive lock on <path>.lock that every writer holds from its `load`
// to its `save`, so that concurrent changes never lose each other. Waits as
// long as `context` allows: "features: waiting for the features lock: …";
// other failures read "features: lock <lock path>: …".
Result<FileLock> lockForUpdate(const ContextPtr& context, const std::string& path);

}  // namespace eqo::features
