#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "identity/adapter.hpp"
#include "identity/resolver.hpp"
#include "proc/runner.hpp"

namespace eqo::identity {

class GitHub;
class WhatsApp;

// The adapters by kind name.
class Registry {
 public:
  void add(std::shared_ptr<Adapter> adapter);
  // The same, also reachable through whatsapp() / github().
  void add(std::shared_ptr<WhatsApp> adapter);
  void add(std::shared_ptr<GitHub> adapter);
  // The adapter, or "unknown identity %q. Known: …".
  Result<std::shared_ptr<Adapter>> get(std::string_view kind) const;
  bool has(std::string_view kind) const { return adapters_.contains(std::string(kind)); }
  std::vector<std::string> names() const;
  std::vector<std::shared_ptr<Adapter>> all() const;
  // The concrete adapters, for what only they offer; null when none was added.
  WhatsApp* whatsapp() const { return whatsapp_.get(); }
  GitHub* github() const { return github_.get(); }

 private:
  std::map<std::string, std::shared_ptr<Adapter>> adapters_;
  std::shared_ptr<WhatsApp> whatsapp_;
  std::shared_ptr<GitHub> github_;
};

// whatsapp and github over the configuration's bindings, sharing one runner
// and one resolver; `ghConfigDir` is where gh keeps its hosts.yml.
Registry defaultRegistry(const config::Config& config, std::shared_ptr<proc::Runner> runner,
                         std::shared_ptr<Resolver> resolver, std::string ghConfigDir = "");

}  // namespace eqo::identity
