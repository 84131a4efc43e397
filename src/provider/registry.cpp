/*
 * Answers provider lookups by name, and builds a new provider from a label's client settings when
 * a configuration is present. Registered instances are handed out by get, and resolve uses them
 * only when the registry has no configuration. The shared mutex guards the provider map and is
 * held just briefly, never while a provider is being built. defaultRegistry fills a registry with
 * the two known providers, and validateProvider checks a name against its list.
 */
#include "provider/registry.hpp"

#include <mutex>

#include "provider/google.hpp"
#include "provider/microsoft.hpp"
#include "util/quote.hpp"

namespace eqo::provider {
namespace {

Error unknownProvider(std::string_view name) {
  // The sentinel goes along as the cause, so code can recognise the kind of error while the
  // message carries the name.
  return Error::withCause(fmt::format("{}: {}", kErrUnknownProvider.text, name),
                          Error(kErrUnknownProvider));
}

}  // namespace

Registry::Registry(std::optional<config::Config> config, ProviderDeps deps, Endpoints endpoints)
    : deps_(std::move(deps)), endpoints_(std::move(endpoints)) {
  if (config) config_ = std::make_shared<const config::Config>(std::move(*config));
}

Result<> Registry::registerProvider(ProviderPtr provider) {
  if (!provider || provider->name().empty()) return failf("provider: nil or unnamed");
  std::unique_lock lock(mutex_);
  // std::move is just a cast here: the pointer is emptied inside the assignment, after the key has
  // been computed, so name() still runs on a live provider.
  providers_[provider->name()] = std::move(provider);
  return {};
}

Result<ProviderPtr> Registry::get(std::string_view name) const {
  std::shared_lock lock(mutex_);
  auto it = providers_.find(name);
  if (it == providers_.end()) return fail(unknownProvider(name));
  return it->second;
}

Result<ProviderPtr> Registry::resolve(std::string_view name, std::string_view label) const {
  std::shared_ptr<const config::Config> config;
  {
    // The copied pointer keeps the configuration alive after the lock is gone. The lock must end
    // before get runs, because get takes the same mutex and a thread may not lock a shared_mutex
    // twice.
    std::shared_lock lock(mutex_);
    config = config_;
  }
  if (!config) return get(name);
  auto settings = config->getProvider(name, label);
  if (!settings) {
    return fail(
        Error::withCause(fmt::format("{}: {}:{}", kErrNotConfiguredForLabel.text, name, label),
                         Error(kErrNotConfiguredForLabel)));
  }
  // The settings lookup comes first, so an unknown name without settings is reported as not
  // configured for the label, not as unknown.
  if (name == "ms") {
    return std::make_shared<MicrosoftProvider>(*settings, deps_,
                                               MicrosoftProvider::Options::from(endpoints_));
  }
  if (name == "google") {
    return std::make_shared<GoogleProvider>(*settings, deps_,
                                            GoogleProvider::Options::from(endpoints_));
  }
  return fail(unknownProvider(name));
}

std::vector<std::string> Registry::names() const {
  std::shared_lock lock(mutex_);
  std::vector<std::string> names;
  for (const auto& entry : providers_) names.push_back(entry.first);
  return names;
}

std::unique_ptr<Registry> defaultRegistry(std::optional<config::Config> config, ProviderDeps deps,
                                          Endpoints endpoints) {
  // An absent configuration becomes an empty one, so resolve looks labels up there and does not
  // fall back to the unconfigured instances registered below.
  auto registry =
      std::make_unique<Registry>(config ? std::move(config) : config::Config{}, deps, endpoints);
  (void)registry->registerProvider(std::make_shared<GoogleProvider>(
      config::ProviderConfig{}, deps, GoogleProvider::Options::from(endpoints)));
  (void)registry->registerProvider(std::make_shared<MicrosoftProvider>(
      config::ProviderConfig{}, deps, MicrosoftProvider::Options::from(endpoints)));
  return registry;
}

Result<> validateProvider(std::string_view provider, std::string_view, const Registry* registry) {
  if (registry == nullptr) return failf("unknown provider {}", quote(provider));
  auto names = registry->names();
  for (const auto& name : names) {
    if (name == provider) return {};
  }
  std::string known;
  for (const auto& name : names) {
    if (!known.empty()) known += ", ";
    known += name;
  }
  return failf("unknown provider {}. Known providers: {}", quote(provider), known);
}

}  // namespace eqo::provider
