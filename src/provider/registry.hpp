#pragma once

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "provider/endpoints.hpp"
#include "provider/provider.hpp"

namespace eqo::provider {

inline constexpr Sentinel kErrUnknownProvider{"unknown provider"};
inline constexpr Sentinel kErrNotConfiguredForLabel{"provider not configured for label"};

using ProviderPtr = std::shared_ptr<Provider>;

// The providers by registered name, and the configuration from which
// providers for a label are built. Safe for concurrent use.
class Registry {
 public:
  // Without a configuration, resolve behaves as get.
  Registry(std::optional<config::Config> config, ProviderDeps deps, Endpoints endpoints);

  // "provider: nil or unnamed" for a null provider or an empty name;
  // replaces an earlier provider of the same name.
  Result<> registerProvider(ProviderPtr provider);
  // kErrUnknownProvider ("unknown provider: <name>") unless registered
  // under exactly that name.
  Result<ProviderPtr> get(std::string_view name) const;
  // A new provider built from the label's client settings;
  // kErrNotConfiguredForLabel ("…: <name>:<label>") when the label has none.
  Result<ProviderPtr> resolve(std::string_view name, std::string_view label) const;
  // Registered names in ascending order.
  std::vector<std::string> names() const;

  const ProviderDeps& deps() const { return deps_; }
  const Endpoints& endpoints() const { return endpoints_; }

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, ProviderPtr, std::less<>> providers_;
  std::shared_ptr<const config::Config> config_;
  ProviderDeps deps_;
  Endpoints endpoints_;
};

// A registry with unconfigured Google and Microsoft providers, enough for
// listing scopes, refresh policies and Google revocation.
std::unique_ptr<Registry> defaultRegistry(std::optional<config::Config> config, ProviderDeps deps,
                                          Endpoints endpoints);

// Succeeds when `registry` knows `provider` by its exact name; otherwise
// "unknown provider \"x\". Known providers: google, ms" (or without the list
// when there is no registry). The label is not examined.
Result<> validateProvider(std::string_view provider, std::string_view label,
                          const Registry* registry);

}  // namespace eqo::provider
