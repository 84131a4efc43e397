#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "util/environment.hpp"
#include "util/error.hpp"

namespace eqo::config {

inline constexpr Sentinel kErrNotConfigured{"config: not configured (run `eqo setup`)"};

struct ProviderConfig {
  std::string clientId;
  std::string clientSecret;
  std::string projectId;
  std::string tenant;

  bool operator==(const ProviderConfig&) const = default;
};

struct IdentityConfig {
  std::string account;  // wacli account name (WhatsApp)
  std::string login;    // gh login (GitHub)

  bool operator==(const IdentityConfig&) const = default;
};

// The settings file. Sections are keyed by label; std::map keeps labels in
// byte order.
struct Config {
  std::map<std::string, ProviderConfig> google;
  std::map<std::string, ProviderConfig> microsoft;
  std::map<std::string, IdentityConfig> whatsapp;
  YAML::Node browser;  // free-form; written back as read
  std::map<std::string, IdentityConfig> github;

  // Provider names: "google"; "ms" and "microsoft" both select microsoft.
  std::optional<ProviderConfig> getProvider(std::string_view provider,
                                            std::string_view label) const;
  // Ignored for a name that selects no provider section.
  void setProvider(std::string_view provider, const std::string& label, ProviderConfig entry);
  std::vector<std::string> labels(std::string_view provider) const;
  std::string anyLabel(std::string_view provider) const;

  // Kinds: "whatsapp", "github".
  std::optional<IdentityConfig> getIdentity(std::string_view kind, std::string_view label) const;
  // Ignored for an unknown kind.
  void setIdentity(std::string_view kind, const std::string& label, IdentityConfig entry);
  // Removes a binding; false when there was none.
  bool removeIdentity(std::string_view kind, std::string_view label);
  std::vector<std::string> identityLabels(std::string_view kind) const;

 private:
  template <typename Self>
  static auto* providerSection(Self& self, std::string_view provider);
  template <typename Self>
  static auto* identitySection(Self& self, std::string_view kind);
};

// <config dir>/config.yaml; "config: resolve home: …" when no home is known.
Result<std::string> defaultPath(const Environment& env);

// kErrNotConfigured when the file (or its directory) does not exist;
// "config: read <path>: …" and "config: parse <path>: …" otherwise.
Result<Config> load(const std::string& path);

// Writes the whole file atomically (directory 0700, file 0600).
Result<> save(const Config& config, const std::string& path);

// The YAML text `save` writes; an error when a setting cannot be written so
// that it reads back.
Result<std::string> serialize(const Config& config);

}  // namespace eqo::config
