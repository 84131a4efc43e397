#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "identity/adapter.hpp"
#include "identity/bindings.hpp"
#include "identity/resolver.hpp"
#include "proc/runner.hpp"
#include "util/duration.hpp"

namespace eqo::identity {

// whatsapp:<label> means one wacli account, selected per run by an injected
// --account; wacli's default account is never touched.
class WhatsApp final : public Adapter,
                       public LoginPreparer,
                       public HealthChecker,
                       public ReadOnlyPreparer {
 public:
  WhatsApp(Bindings bindings, std::shared_ptr<proc::Runner> runner,
           std::shared_ptr<Resolver> resolver)
      : bindings_(std::move(bindings)),
        runner_(std::move(runner)),
        resolver_(std::move(resolver)) {}

  WhatsApp& withResolver(std::shared_ptr<Resolver> resolver) {
    resolver_ = std::move(resolver);
    return *this;
  }

  std::vector<Capability> capabilities() const override {
    return {Capability::With, Capability::Login};
  }
  std::vector<std::string> labels() const override;
  std::string name() const override { return "whatsapp"; }
  std::string owner() const override { return "wacli"; }
  Shape shape() const override { return Shape::ExternalSession; }

  // The bound account, as stored, or the unknown-label error.
  Result<std::string> account(const std::string& label) const;
  // wacli's path, resolved the way probes resolve it.
  Result<std::string> toolPath() const;
  // Whether outside calls can be made at all.
  bool live() const { return runner_ != nullptr; }
  proc::Runner* runner() const { return runner_.get(); }

  Result<Plan> prepare(const ContextPtr& context, const std::string& label,
                       const std::vector<std::string>& words) override;
  Result<Plan> prepareReadOnly(const ContextPtr& context, const std::string& label,
                               const std::vector<std::string>& words) override;
  Result<Plan> prepareLogin(const ContextPtr& context, const std::string& label) override;
  // What a re-pair needs; `phone` empty asks wacli for the linked number.
  Result<RepairPlan> prepareRepair(const ContextPtr& context, const std::string& label,
                                   const std::string& phone);
  // Whether another process holds the account's store.
  bool storeHeld(const ContextPtr& context, const std::string& label);
  ProbeResult probe(const ContextPtr& context, const std::string& label) override;
  Report health(const ContextPtr& context, const std::string& label, TimePoint now) override;

 private:
  Result<Tool> probeStyleTool() const;
  // Held, and " (pid N)" when wacli names the holder.
  std::pair<bool, std::string> lockHolder(const ContextPtr& context, const Tool& tool,
                                          const std::string& account);

  Bindings bindings_;
  std::shared_ptr<proc::Runner> runner_;
  std::shared_ptr<Resolver> resolver_;
};

// An age for people: "n/a" when negative, minutes and seconds under an hour
// (rounded to the minute), whole hours under two days, whole days after.
std::string roundAge(Duration age);

}  // namespace eqo::identity
