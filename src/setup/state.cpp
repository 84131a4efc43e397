#include "setup/state.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "base/config_dir.hpp"
#include "util/files.hpp"
#include "util/yaml_writer.hpp"

namespace eqo::setup {
namespace {

std::string utcNowText(TimePoint t) {
  return formatRFC3339(t);
}

YAML::Node encodeTextMap(const std::map<std::string, std::string>& map) {
  YAML::Node node(YAML::NodeType::Map);
  for (const auto& [key, value] : map) node[key] = value;
  return node;
}

// The status is written even when empty; the other keys appear when they hold something, which
// keeps a pending or finished entry short.
YAML::Node encodeStep(const StepState& step) {
  YAML::Node node(YAML::NodeType::Map);
  node["status"] = step.status;
  if (!step.output.empty()) node["output"] = encodeTextMap(step.output);
  if (!step.reason.empty()) node["reason"] = step.reason;
  if (!step.url.empty()) node["url"] = step.url;
  if (!step.message.empty()) node["message"] = step.message;
  if (!step.fields.empty()) {
    YAML::Node fields(YAML::NodeType::Sequence);
    for (const auto& field : step.fields) fields.push_back(field);
    node["fields"] = fields;
  }
  // A zero time is left out, and timeOf reads the missing key back as kZeroTime.
  if (!isZeroTime(step.startedAt)) node["started_at"] = utcNowText(step.startedAt);
  if (!isZeroTime(step.updatedAt)) node["updated_at"] = utcNowText(step.updatedAt);
  return node;
}

// Decoding fails on a node of the wrong shape, as a typed reader would.
struct ShapeError {
  // Becomes the message of the error that decodeState returns.
  std::string what;
};

std::string textOf(const YAML::Node& node, const char* key) {
  const YAML::Node value = node[key];
  if (!value || value.IsNull()) return "";
  if (!value.IsScalar()) throw ShapeError{fmt::format("{}: not a text value", key)};
  // The scalar's raw text is taken whatever it looks like, so a label written as 123 or true reads
  // as "123" or "true".
  return value.Scalar();
}

TimePoint timeOf(const YAML::Node& node, const char* key) {
  std::string text = textOf(node, key);
  if (text.empty()) return kZeroTime;
  auto parsed = parseRFC3339(text);
  // A time that is present but does not parse rejects the whole state, whereas an absent one is
  // just zero.
  if (!parsed) throw ShapeError{fmt::format("{}: {}", key, parsed.error().message())};
  return *parsed;
}

std::map<std::string, std::string> textMapOf(const YAML::Node& node, const char* key) {
  std::map<std::string, std::string> out;
  const YAML::Node value = node[key];
  if (!value || value.IsNull()) return out;
  if (!value.IsMap()) throw ShapeError{fmt::format("{}: not a mapping", key)};
  for (const auto& item : value) {
    // A null value is accepted and becomes empty text, but a null key is refused along with nested
    // lists and mappings.
    if (!item.first.IsScalar() || !(item.second.IsScalar() || item.second.IsNull())) {
      throw ShapeError{fmt::format("{}: not a mapping of text", key)};
    }
    out[item.first.Scalar()] = item.second.IsNull() ? "" : item.second.Scalar();
  }
  return out;
}

StepState decodeStep(const YAML::Node& node) {
  if (!node.IsMap()) throw ShapeError{"steps: an entry is not a mapping"};
  StepState step;
  step.status = textOf(node, "status");
  step.output = textMapOf(node, "output");
  step.reason = textOf(node, "reason");
  step.url = textOf(node, "url");
  step.message = textOf(node, "message");
  if (const YAML::Node fields = node["fields"]; fields && !fields.IsNull()) {
    if (!fields.IsSequence()) throw ShapeError{"fields: not a list"};
    for (const auto& field : fields) {
      // A null item fails here, unlike a null value in a text mapping.
      if (!field.IsScalar()) throw ShapeError{"fields: not a list of text"};
      step.fields.push_back(field.Scalar());
    }
  }
  step.startedAt = timeOf(node, "started_at");
  step.updatedAt = timeOf(node, "updated_at");
  return step;
}

}  // namespace

std::string State::stepStatus(std::string_view id) const {
  // The map is keyed by std::string with the default comparison, so the view has to be copied for
  // the lookup.
  auto it = steps.find(std::string(id));
  return it == steps.end() ? std::string(kPending) : it->second.status;
}

void State::setStep(const std::string& id, StepState entry, TimePoint now) {
  auto it = steps.find(id);
  // The old start time must be read before insert_or_assign overwrites the entry. A step set to
  // "in_progress" at 10:00 and to "done" at 10:05 ends with a start of 10:00 and an update of
  // 10:05. A start time passed in by the caller is ignored.
  entry.startedAt =
      it != steps.end() && !isZeroTime(it->second.startedAt) ? it->second.startedAt : now;
  entry.updatedAt = now;
  steps.insert_or_assign(id, std::move(entry));
}

std::string State::input(std::string_view key) const {
  auto it = inputs.find(std::string(key));
  return it == inputs.end() ? "" : it->second;
}

std::string State::stepOutput(std::string_view id, std::string_view key) const {
  auto step = steps.find(std::string(id));
  // An unknown step and a known step without this key both give empty text, so callers cannot tell
  // them apart from a stored empty value.
  if (step == steps.end()) return "";
  auto value = step->second.output.find(std::string(key));
  return value == step->second.output.end() ? "" : value->second;
}

Result<std::string> encodeState(const State& state) {
  YAML::Node root(YAML::NodeType::Map);
  root["provider"] = state.provider;
  root["label"] = state.label;
  root["started_at"] = utcNowText(state.startedAt);
  root["updated_at"] = utcNowText(state.updatedAt);
  if (!state.steps.empty()) {
    YAML::Node steps(YAML::NodeType::Map);
    for (const auto& [id, step] : state.steps) steps[id] = encodeStep(step);
    root["steps"] = steps;
  }
  if (!state.inputs.empty()) root["inputs"] = encodeTextMap(state.inputs);
  return emitYAML(root);
}

Result<State> decodeState(std::string_view text) {
  try {
    YAML::Node root = YAML::Load(std::string(text));
    State state;
    // An empty document is not an error: it gives a blank state with no provider, label or steps.
    if (!root || root.IsNull()) return state;
    if (!root.IsMap()) return fail(Error("top level is not a mapping"));
    state.provider = textOf(root, "provider");
    state.label = textOf(root, "label");
    state.startedAt = timeOf(root, "started_at");
    state.updatedAt = timeOf(root, "updated_at");
    if (const YAML::Node steps = root["steps"]; steps && !steps.IsNull()) {
      if (!steps.IsMap()) return fail(Error("steps: not a mapping"));
      for (const auto& item : steps) {
        if (!item.first.IsScalar()) return fail(Error("steps: a key is not text"));
        state.steps[item.first.Scalar()] = decodeStep(item.second);
      }
    }
    state.inputs = textMapOf(root, "inputs");
    return state;
  } catch (const YAML::Exception& e) {
    if (e.mark.is_null()) return fail(Error(e.msg));
    return failf("yaml: line {}, column {}: {}", e.mark.line + 1, e.mark.column + 1, e.msg);
  } catch (const ShapeError& e) {
    return fail(Error(e.what));
  }
}

TimePoint StateFiles::now() const {
  return clock_.now();
}

Result<std::string> StateFiles::path(std::string_view provider, std::string_view label) const {
  auto dir = configDir(env_);
  if (!dir) return fail(Error::wrap("setup: resolve home", dir.error()));
  // For example, "microsoft" and "fi_contoso" give "setup-state/microsoft-fi_contoso.yaml" under
  // the config directory.
  return fmt::format("{}/setup-state/{}-{}.yaml", *dir, provider, label);
}

State StateFiles::fresh(std::string provider, std::string label) const {
  State state;
  state.provider = std::move(provider);
  state.label = std::move(label);
  // One clock reading serves both fields, so a new state starts with equal times.
  state.startedAt = state.updatedAt = now();
  return state;
}

Result<State> StateFiles::load(std::string_view provider, std::string_view label) const {
  std::string file = EQO_TRY(path(provider, label));
  auto text = readFile(file);
  if (!text) {
    // A missing file gets its own sentinel, so a caller can tell "nothing saved yet" from a file
    // that could not be read.
    if (text.error().is(kErrFileNotFound)) return fail(Error(kErrNoState));
    return fail(Error::wrap(fmt::format("setup: read {}", file), text.error()));
  }
  auto state = decodeState(*text);
  if (!state) return fail(Error::wrap(fmt::format("setup: parse {}", file), state.error()));
  return state;
}

Result<> StateFiles::save(State& state) const {
  state.updatedAt = now();
  std::string file = EQO_TRY(path(state.provider, state.label));
  std::string dir = file.substr(0, file.find_last_of('/'));
  if (auto made = makeDirs(dir); !made) {
    return fail(Error::wrap(fmt::format("setup: mkdir {}", dir), made.error()));
  }
  if (::chmod(dir.c_str(), 0700) != 0) {
    return fail(Error::wrap(fmt::format("setup: chmod {}", dir), errnoError(errno)));
  }
  auto text = encodeState(state);
  if (!text) return fail(Error::wrap("setup: marshal", std::move(text).error()));
  auto written = writeFileAtomic(file, *text, 0600);
  if (!written) return fail(Error::wrap("setup", written.error()));
  return {};
}

Result<> StateFiles::reset(std::string_view provider, std::string_view label) const {
  std::string file = EQO_TRY(path(provider, label));
  // ENOENT is let through, so resetting twice succeeds both times.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    return fail(systemError(fmt::format("remove {}", file), errno));
  }
  return {};
}

}  // namespace eqo::setup
