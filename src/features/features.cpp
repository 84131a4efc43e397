/*
 * Keeps the switched-off aliases of each handle in memory and carries them to and from a YAML
 * file. A change runs in a fixed order: take the lock, load, disable or enable, save, release the
 * lock. Neither load nor save takes that lock itself, so the caller has to hold it across both.
 * Lists read from the file may be unsorted or hold repeats until save tidies them.
 */
#include "features/features.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "base/config_dir.hpp"
#include "util/files.hpp"
#include "util/yaml_writer.hpp"

namespace eqo::features {

std::vector<std::string> State::disabledFor(const std::string& handle) const {
  auto it = disabled_.find(handle);
  return it == disabled_.end() ? std::vector<std::string>{} : it->second;
}

void State::disable(const std::string& handle, const std::string& alias) {
  // Indexing creates an empty list for a handle not seen before, which the push then fills.
  auto& list = disabled_[handle];
  if (std::find(list.begin(), list.end(), alias) == list.end()) list.push_back(alias);
}

void State::enable(const std::string& handle, const std::string& alias) {
  auto it = disabled_.find(handle);
  if (it == disabled_.end()) return;
  std::erase(it->second, alias);
  if (it->second.empty()) disabled_.erase(it);
}

void State::reset(const std::string& handle) {
  disabled_.erase(handle);
}

void State::normalize() {
  for (auto it = disabled_.begin(); it != disabled_.end();) {
    auto& list = it->second;
    std::sort(list.begin(), list.end());
    // std::unique drops only neighbouring repeats, hence the sort first: b, a, b becomes a, b, b
    // and then a, b.
    list.erase(std::unique(list.begin(), list.end()), list.end());
    // erase returns the following iterator, which keeps the walk valid after a handle is dropped.
    it = list.empty() ? disabled_.erase(it) : std::next(it);
  }
}

Result<std::string> path(const Environment& env) {
  auto dir = configDir(env);
  if (!dir) return fail(Error::wrap("features: resolve home", dir.error()));
  return *dir + "/features.yaml";
}

Result<State> load(const std::string& path) {
  auto text = readFile(path);
  if (!text) {
    if (text.error().is(kErrFileNotFound)) return State{};
    return fail(Error::wrap(fmt::format("features: read {}", path), text.error()));
  }
  State state;
  try {
    YAML::Node root = YAML::Load(*text);
    // A root that is not a map, as from an empty file, gives an empty state rather than an error.
    YAML::Node disabled = root.IsMap() ? root["disabled"] : YAML::Node();
    if (disabled && disabled.IsMap()) {
      for (const auto& entry : disabled) {
        auto& list = state.disabled_[entry.first.as<std::string>()];
        // The handle already has an empty list at this point; the next save drops it.
        if (!entry.second.IsSequence()) continue;
        for (const auto& alias : entry.second) list.push_back(alias.as<std::string>());
      }
    }
  } catch (const YAML::Exception& e) {
    // Also reached when an alias is not plain text, such as a nested map, because the conversion
    // throws a YAML exception too.
    return fail(Error::wrap(fmt::format("features: parse {}", path), Error(e.what())));
  }
  return state;
}

Result<FileLock> lockForUpdate(const ContextPtr& context, const std::string& path) {
  std::string lockPath = path + ".lock";
  return FileLock::acquire(context, lockPath,
                           {.errorPrefix = fmt::format("features: lock {}", lockPath),
                            .waitPrefix = "features: waiting for the features lock"});
}

Result<> save(State& state, const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  if (auto made = makeDirs(dir); !made) return fail(Error::wrap("features: mkdir", made.error()));
  state.normalize();
  YAML::Node root(YAML::NodeType::Map);
  // With nothing disabled the file is still written, without this key, so that earlier entries do
  // not linger.
  if (!state.disabled().empty()) {
    YAML::Node disabled(YAML::NodeType::Map);
    for (const auto& [handle, aliases] : state.disabled()) {
      YAML::Node list(YAML::NodeType::Sequence);
      for (const auto& alias : aliases) list.push_back(alias);
      disabled.force_insert(handle, list);  // handles are unique: no lookup
    }
    root["disabled"] = disabled;
  }
  auto text = emitYAML(root);
  if (!text) return fail(Error::wrap("features: marshal", std::move(text).error()));
  return writeFileAtomic(path, *text, 0600);
}

}  // namespace eqo::features
