/*
 * Turns the identity model into text and JSON. The toString overloads supply the fixed words that
 * the toJson functions write. A Plan yields two views of its environment: environ gives the real
 * entries for the child process, while printableEnv, and str built on it, replace the values of
 * secret keys for display.
 */
#include "identity/model.hpp"

#include <algorithm>

#include "proc/runner.hpp"

namespace eqo::identity {

std::string_view toString(Capability value) {
  return value == Capability::With ? "with" : "login";
}

std::string_view toString(Shape) {
  return "external_session";
}

std::string_view toString(State value) {
  switch (value) {
    case State::ToolMissing:
      return "tool_missing";
    case State::Dangling:
      return "dangling";
    case State::Unpaired:
      return "unpaired";
    case State::Unknown:
      return "unknown";
    case State::Unsupported:
      return "unsupported";
  }
  // Reached only by a value outside the enumerators, since the switch covers each of them; it then
  // reads as unknown.
  return "unknown";
}

std::string_view toString(Health value) {
  switch (value) {
    case Health::Ok:
      return "ok";
    case Health::Stale:
      return "stale";
    case Health::NeedsRepair:
      return "needs_repair";
    case Health::Unknown:
      return "unknown";
  }
  return "unknown";
}

std::string_view toString(Source value) {
  switch (value) {
    case Source::Override:
      return "override";
    case Source::Managed:
      return "managed";
    case Source::Path:
      return "path";
  }
  return "path";
}

std::vector<std::string> Plan::environ(const std::vector<std::string>& base) const {
  return proc::mergeEnv(base, env, unset);
}

bool Plan::isSecret(std::string_view key) const {
  // The comparison is exact and case-sensitive, so a key in `secrets` has to be spelled as it is
  // in `env` for its value to be masked.
  return std::find(secrets.begin(), secrets.end(), key) != secrets.end();
}

std::vector<std::string> Plan::printableEnv() const {
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const auto& entry : env) {
    std::string key = proc::envKey(entry);
    // The key stays visible and the whole value is replaced. Only `env` is masked; `args` are
    // printed as they are, so a secret belongs in `env`.
    out.push_back(isSecret(key) ? key + "=<redacted>" : entry);
  }
  return out;
}

std::string Plan::str() const {
  std::string text;
  // Each entry brings its own trailing blank, which separates the last one from word 0:
  // GH_TOKEN=<redacted> gh pr list.
  for (const auto& entry : printableEnv()) text += entry + " ";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) text += " ";
    text += args[i];
  }
  return text;
}

Json toJson(const Tool& tool) {
  Json j = Json::object();
  j["name"] = tool.name;
  j["path"] = tool.path;
  // A Tool's source defaults to Path, so an unresolved tool would claim to come from PATH; with
  // both name and path empty, the source is written empty instead.
  j["source"] = tool.name.empty() && tool.path.empty() ? "" : std::string(toString(tool.source));
  return j;
}

Json toJson(const Status& status) {
  Json j = Json::object();
  j["handle"] = status.handle;
  j["shape"] = std::string(toString(status.shape));
  j["owner"] = status.owner;
  j["state"] = std::string(toString(status.state));
  j["detail"] = status.detail;
  j["tool"] = toJson(status.tool);
  return j;
}

Json toJson(const Report& report) {
  Json j = Json::object();
  j["handle"] = report.handle;
  j["health"] = std::string(toString(report.health));
  j["evidence"] = report.evidence;
  if (!report.fix.empty()) j["fix"] = report.fix;
  return j;
}

}  // namespace eqo::identity
