#include "config/config.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "base/config_dir.hpp"
#include "config/yaml_tree.hpp"
#include "util/files.hpp"
#include "util/yaml_writer.hpp"

namespace eqo::config {
namespace {

// Unknown keys are ignored; a key given twice counts the first time, a
// label given twice the last time.
std::string textOf(const YamlTree& node, std::string_view key) {
  // A missing key, a null and a nested value all read as an empty string, so callers cannot tell
  // them from an empty setting. A number keeps its text: `project_id: 123` gives "123".
  const YamlTree* value = node.find(key);
  if (value == nullptr || !value->isScalar()) return "";
  return value->text;
}

// A section that is absent or not a mapping decodes to an empty map, not an error.
template <typename Entry, typename Decode>
std::map<std::string, Entry> decodeSection(const YamlTree* node, Decode decode) {
  std::map<std::string, Entry> section;
  if (node == nullptr || !node->isMap()) return section;
  for (std::size_t i = 0; i < node->keys.size(); ++i) {
    if (!node->keys[i].isScalar()) continue;
    // Replaces the whole entry: fields set only under an earlier duplicate of the label are not
    // merged in.
    section.insert_or_assign(node->keys[i].text, decode(node->values[i]));
  }
  return section;
}

// The braces fill ProviderConfig by position. All four fields are strings, so a changed order
// would still compile and mix up the values. An entry that is not a mapping gives empty fields,
// but decodeSection still keeps its label.
ProviderConfig decodeProvider(const YamlTree& node) {
  if (!node.isMap()) return {};
  return {textOf(node, "client_id"), textOf(node, "client_secret"), textOf(node, "project_id"),
          textOf(node, "tenant")};
}

IdentityConfig decodeIdentity(const YamlTree& node) {
  if (!node.isMap()) return {};
  return {textOf(node, "account"), textOf(node, "login")};
}

// Leaves empty fields out of the file; textOf reads a missing key as empty, so the round trip
// loses nothing.
void putIfSet(YAML::Node& node, const char* key, const std::string& value) {
  if (!value.empty()) node[key] = value;
}

// An entry with no field set is still inserted as an empty mapping, so its label survives a save
// and load.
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

}  // namespace

// Self deduces to Config or const Config, so one body serves getters and setters, and the returned
// pointer is const when the Config is. With a deduced return type, the definition must come before
// the first use.
template <typename Self>
auto* Config::providerSection(Self& self, std::string_view provider) {
  using Section = decltype(&self.google);
  if (provider == "google") return &self.google;
  if (provider == "ms" || provider == "microsoft") return &self.microsoft;
  // The returns must all deduce the same type, which a bare nullptr would not match.
  return Section{nullptr};
}

template <typename Self>
auto* Config::identitySection(Self& self, std::string_view kind) {
  using Section = decltype(&self.whatsapp);
  if (kind == "whatsapp") return &self.whatsapp;
  if (kind == "github") return &self.github;
  return Section{nullptr};
}

// Returns a copy; changes go back through setProvider. An unknown provider and an unknown label
// both give nullopt.
std::optional<ProviderConfig> Config::getProvider(std::string_view provider,
                                                  std::string_view label) const {
  const auto* section = providerSection(*this, provider);
  if (section == nullptr) return std::nullopt;
  // The map compares std::string keys only, so the view has to be turned into a string for the
  // lookup.
  auto it = section->find(std::string(label));
  if (it == section->end()) return std::nullopt;
  return it->second;
}

// Replaces the entry as a whole and in memory only; nothing reaches the file until `save`.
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

// The first label in byte order, so "home" comes before "work" but "Work" before both; empty when
// the section has none.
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
    // Erasing by key returns how many entries went, 0 or 1 in a map.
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
    // Only a missing file becomes the sentinel, so callers can tell "not set up yet" from a file
    // that exists but cannot be read.
    if (text.error().is(kErrFileNotFound)) return fail(Error(kErrNotConfigured));
    return fail(Error::wrap(fmt::format("config: read {}", path), text.error()));
  }
  auto root = parseYaml(*text);
  if (!root) return fail(Error::wrap(fmt::format("config: parse {}", path), root.error()));
  Config config;
  // An empty document is a valid, empty configuration. This has to precede the mapping check,
  // which would refuse a null.
  if (root->kind == YamlTree::Kind::Null) return config;
  if (!root->isMap()) {
    return fail(
        Error::wrap(fmt::format("config: parse {}", path), Error("top level is not a mapping")));
  }
  config.google = decodeSection<ProviderConfig>(root->find("google"), decodeProvider);
  config.microsoft = decodeSection<ProviderConfig>(root->find("microsoft"), decodeProvider);
  config.whatsapp = decodeSection<IdentityConfig>(root->find("whatsapp"), decodeIdentity);
  // Kept as a node instead of being decoded; any other shape than a mapping is dropped.
  if (const YamlTree* browser = root->find("browser"); browser && browser->isMap()) {
    config.browser = browser->toNode();
  }
  config.github = decodeSection<IdentityConfig>(root->find("github"), decodeIdentity);
  return config;
}

Result<std::string> serialize(const Config& config) {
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
  auto text = serialize(config);
  if (!text) return fail(Error::wrap("config: marshal", std::move(text).error()));
  auto written = writeFileAtomic(path, *text, 0600);
  if (!written) return fail(Error::wrap("config", written.error()));
  return {};
}

}  // namespace eqo::config
