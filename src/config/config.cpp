#include "config/config.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "util/files.hpp"
#include "util/yaml_writer.hpp"

namespace eqo::config {
namespace {

std::string textOf(const YAML::Node& node, const char* key) {
  const YAML::Node value = node[key];
  if (!value || !value.IsScalar()) return "";
  return value.Scalar();
}

template <typename Entry, typename Decode>
std::map<std::string, Entry> decodeSection(const YAML::Node& node, Decode decode) {
  std::map<std::string, Entry> section;
  if (!node || !node.IsMap()) return section;
  for (const auto& item : node) {
    if (!item.first.IsScalar()) continue;
    section[item.first.Scalar()] = decode(item.second);
  }
  return section;
}

ProviderConfig decodeProvider(const YAML::Node& node) {
  return {textOf(node, "client_id"), textOf(node, "client_secret"), textOf(node, "project_id"),
          textOf(node, "tenant")};
}

IdentityConfig decodeIdentity(const YAML::Node& node) {
  return {textOf(node, "account"), textOf(node, "login")};
}

void putIfSet(YAML::Node& node, const char* key, const std::string& value) {
  if (!value.empty()) node[key] = value;
}

YAML::Node encodeProviders(const std::map<std::string, ProviderConfig>& section) {
  YAML::Node node(YAML::NodeType::Map);
  for (const auto& [label, entry] : section) {
    YAML::Node item(YAML::NodeType::Map);
    putIfSet(item, "client_id", entry.clientId);
    putIfSet(item, "client_secret", entry.clientSecret);
    putIfSet(item, "project_id", entry.projectId);
    putIfSet(item, "tenant", entry.tenant);
    node.force_insert(label, item);  // labels are unique: no lookup
  }
  return node;
}

YAML::Node encodeIdentities(const std::map<std::string, IdentityConfig>& section) {
  YAML::Node node(YAML::NodeType::Map);
  for (const auto& [label, entry] : section) {
    YAML::Node item(YAML::NodeType::Map);
    putIfSet(item, "account", entry.account);
    putIfSet(item, "login", entry.login);
    node.force_insert(label, item);  // labels are unique: no lookup
  }
  return node;
}

// The free-form browser section is copied and written back whole, which
// expands every alias: refuse an alias inside the node it names (endless)
// and aliases that expand to more nodes than any real section has.
constexpr std::size_t kMaxFreeFormNodes = 100'000;
constexpr std::size_t kMaxFreeFormDepth = 64;

Result<> checkFreeForm(const YAML::Node& node, std::vector<YAML::Node>& ancestors,
                       std::size_t& budget) {
  for (const auto& ancestor : ancestors) {
    if (ancestor.is(node)) return fail(Error("an alias refers to a node that contains it"));
  }
  if (budget == 0) {
    return fail(errorf("aliases expand to more than {} nodes", kMaxFreeFormNodes));
  }
  --budget;
  if (!node.IsMap() && !node.IsSequence()) return {};
  if (ancestors.size() == kMaxFreeFormDepth) {
    return fail(errorf("nested deeper than {} levels", kMaxFreeFormDepth));
  }
  ancestors.push_back(node);
  for (const auto& item : node) {
    if (node.IsMap()) {
      EQO_CHECK(checkFreeForm(item.first, ancestors, budget));
      EQO_CHECK(checkFreeForm(item.second, ancestors, budget));
    } else {
      EQO_CHECK(checkFreeForm(item, ancestors, budget));
    }
  }
  ancestors.pop_back();
  return {};
}

Result<> checkFreeForm(const YAML::Node& node) {
  std::vector<YAML::Node> ancestors;
  std::size_t budget = kMaxFreeFormNodes;
  return checkFreeForm(node, ancestors, budget);
}

std::string parseMessage(const YAML::Exception& e) {
  // yaml-cpp marks are 0-based; people count lines from 1.
  if (e.mark.is_null()) return e.msg;
  return fmt::format("yaml: line {}, column {}: {}", e.mark.line + 1, e.mark.column + 1, e.msg);
}

}  // namespace

template <typename Self>
auto* Config::providerSection(Self& self, std::string_view provider) {
  using Section = decltype(&self.google);
  if (provider == "google") return &self.google;
  if (provider == "ms" || provider == "microsoft") return &self.microsoft;
  return Section{nullptr};
}

template <typename Self>
auto* Config::identitySection(Self& self, std::string_view kind) {
  using Section = decltype(&self.whatsapp);
  if (kind == "whatsapp") return &self.whatsapp;
  if (kind == "github") return &self.github;
  return Section{nullptr};
}

std::optional<ProviderConfig> Config::getProvider(std::string_view provider,
                                                  std::string_view label) const {
  const auto* section = providerSection(*this, provider);
  if (section == nullptr) return std::nullopt;
  auto it = section->find(std::string(label));
  if (it == section->end()) return std::nullopt;
  return it->second;
}

void Config::setProvider(std::string_view provider, const std::string& label,
                         ProviderConfig entry) {
  if (auto* section = providerSection(*this, provider)) {
    section->insert_or_assign(label, std::move(entry));
  }
}

std::vector<std::string> Config::labels(std::string_view provider) const {
  std::vector<std::string> out;
  if (const auto* section = providerSection(*this, provider)) {
    for (const auto& entry : *section) out.push_back(entry.first);
  }
  return out;
}

std::string Config::anyLabel(std::string_view provider) const {
  auto all = labels(provider);
  return all.empty() ? "" : all.front();
}

std::optional<IdentityConfig> Config::getIdentity(std::string_view kind,
                                                  std::string_view label) const {
  const auto* section = identitySection(*this, kind);
  if (section == nullptr) return std::nullopt;
  auto it = section->find(std::string(label));
  if (it == section->end()) return std::nullopt;
  return it->second;
}

void Config::setIdentity(std::string_view kind, const std::string& label, IdentityConfig entry) {
  if (auto* section = identitySection(*this, kind)) {
    section->insert_or_assign(label, std::move(entry));
  }
}

bool Config::removeIdentity(std::string_view kind, std::string_view label) {
  if (auto* section = identitySection(*this, kind)) {
    return section->erase(std::string(label)) > 0;
  }
  return false;
}

std::vector<std::string> Config::identityLabels(std::string_view kind) const {
  std::vector<std::string> out;
  if (const auto* section = identitySection(*this, kind)) {
    for (const auto& entry : *section) out.push_back(entry.first);
  }
  return out;
}

Result<std::string> defaultPath(const Environment& env) {
  auto dir = configDir(env);
  if (!dir) return fail(Error::wrap("config: resolve home", dir.error()));
  return *dir + "/config.yaml";
}

Result<Config> load(const std::string& path) {
  auto text = readFile(path);
  if (!text) {
    if (text.error().is(kErrFileNotFound)) return fail(Error(kErrNotConfigured));
    return fail(Error::wrap(fmt::format("config: read {}", path), text.error()));
  }
  YAML::Node root;
  try {
    root = YAML::Load(*text);
  } catch (const YAML::Exception& e) {
    return fail(Error::wrap(fmt::format("config: parse {}", path), Error(parseMessage(e))));
  }
  Config config;
  if (!root || root.IsNull()) return config;
  if (!root.IsMap()) {
    return fail(
        Error::wrap(fmt::format("config: parse {}", path), Error("top level is not a mapping")));
  }
  config.google = decodeSection<ProviderConfig>(root["google"], decodeProvider);
  config.microsoft = decodeSection<ProviderConfig>(root["microsoft"], decodeProvider);
  config.whatsapp = decodeSection<IdentityConfig>(root["whatsapp"], decodeIdentity);
  if (YAML::Node browser = root["browser"]; browser && browser.IsMap()) {
    if (auto sound = checkFreeForm(browser); !sound) {
      return fail(Error::wrap(fmt::format("config: parse {}", path),
                              Error::wrap("browser", sound.error())));
    }
    config.browser = YAML::Clone(browser);
  }
  config.github = decodeSection<IdentityConfig>(root["github"], decodeIdentity);
  return config;
}

std::string serialize(const Config& config) {
  YAML::Node root(YAML::NodeType::Map);
  if (!config.google.empty()) root["google"] = encodeProviders(config.google);
  if (!config.microsoft.empty()) root["microsoft"] = encodeProviders(config.microsoft);
  if (!config.whatsapp.empty()) root["whatsapp"] = encodeIdentities(config.whatsapp);
  if (config.browser && config.browser.IsMap() && config.browser.size() > 0) {
    root["browser"] = config.browser;
  }
  if (!config.github.empty()) root["github"] = encodeIdentities(config.github);
  return emitYAML(root);
}

Result<> save(const Config& config, const std::string& path) {
  std::string dir = path.substr(0, path.find_last_of('/'));
  if (auto made = makeDirs(dir); !made) {
    return fail(Error::wrap(fmt::format("config: mkdir {}", dir), made.error()));
  }
  if (::chmod(dir.c_str(), 0700) != 0) {
    return fail(Error::wrap(fmt::format("config: chmod {}", dir), errnoError(errno)));
  }
  auto written = writeFileAtomic(path, serialize(config), 0600);
  if (!written) return fail(Error::wrap("config", written.error()));
  return {};
}

}  // namespace eqo::config
