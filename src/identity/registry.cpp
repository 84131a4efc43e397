/*
 * Keeps the identity adapters in a map ordered by name, plus typed pointers to the WhatsApp and
 * GitHub ones for callers that need more than the shared interface. The typed overloads of add
 * pass through the generic one, so the map and the typed pointer hold the same object.
 * defaultRegistry fills a registry with both.
 */
#include "identity/registry.hpp"

#include <fmt/format.h>

#include "identity/github.hpp"
#include "identity/whatsapp.hpp"
#include "util/quote.hpp"

namespace eqo::identity {

void Registry::add(std::shared_ptr<Adapter> adapter) {
  std::string name = adapter->name();
  // A generic adapter under a concrete one's name replaces it there too.
  if (whatsapp_ && whatsapp_->name() == name) whatsapp_.reset();
  if (github_ && github_->name() == name) github_.reset();
  adapters_[name] = std::move(adapter);
}

void Registry::add(std::shared_ptr<WhatsApp> adapter) {
  // Must come before the assignment below: the generic add clears whatsapp_ when the adapter held
  // there has the same name.
  add(std::shared_ptr<Adapter>(adapter));
  whatsapp_ = std::move(adapter);
}

void Registry::add(std::shared_ptr<GitHub> adapter) {
  add(std::shared_ptr<Adapter>(adapter));
  github_ = std::move(adapter);
}

Result<std::shared_ptr<Adapter>> Registry::get(std::string_view kind) const {
  auto it = adapters_.find(std::string(kind));
  if (it != adapters_.end()) return it->second;
  return failf("unknown identity {}. Known: {}", quote(kind), fmt::join(names(), ", "));
}

std::vector<std::string> Registry::names() const {
  std::vector<std::string> out;
  // The map iterates in key order, so the "Known:" list in get's error comes out sorted.
  for (const auto& [name, adapter] : adapters_) out.push_back(name);
  return out;
}

std::vector<std::shared_ptr<Adapter>> Registry::all() const {
  std::vector<std::shared_ptr<Adapter>> out;
  for (const auto& [name, adapter] : adapters_) out.push_back(adapter);
  return out;
}

Registry defaultRegistry(const config::Config& config, std::shared_ptr<proc::Runner> runner,
                         std::shared_ptr<Resolver> resolver, std::string ghConfigDir) {
  Registry registry;
  registry.add(std::make_shared<WhatsApp>(config.whatsapp, runner, resolver));
  auto github = std::make_shared<GitHub>(config.github, runner, resolver);
  github->withConfigDir(std::move(ghConfigDir));
  registry.add(github);
  return registry;
}

}  // namespace eqo::identity
