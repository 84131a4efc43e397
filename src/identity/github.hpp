#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "identity/adapter.hpp"
#include "identity/bindings.hpp"
#include "identity/resolver.hpp"
#include "proc/runner.hpp"

namespace eqo::identity {

// github:<label> means one login known to gh. A run gets that login's token
// in its own GH_TOKEN; gh's machine-wide active account is never switched.
class GitHub final : public Adapter, public LoginPreparer, public PreviewPreparer {
 public:
  GitHub(Bindings bindings, std::shared_ptr<proc::Runner> runner,
         std::shared_ptr<Resolver> resolver)
      : bindings_(std::move(bindings)),
        runner_(std::move(runner)),
        resolver_(std::move(resolver)) {}

  GitHub& withResolver(std::shared_ptr<Resolver> resolver) {
    resolver_ = std::move(resolver);
    return *this;
  }
  // Where gh keeps hosts.yml, for a gh too old for per-account tokens
  // (ghConfigDir); without it such a gh is never used.
  GitHub& withConfigDir(std::string dir) {
    configDir_ = std::move(dir);
    return *this;
  }

  std::vector<Capability> capabilities() const override {
    return {Capability::With, Capability::Login};
  }
  std::vector<std::string> labels() const override;
  std::string name() const override { return "github"; }
  std::string owner() const override { return "gh"; }
  Shape shape() const override { return Shape::ExternalSession; }

  Result<Plan> prepare(const ContextPtr& context, const std::string& label,
                       const std::vector<std::string>& words) override;
  Result<Plan> preparePreview(const ContextPtr& context, const std::string& label,
                              const std::vector<std::string>& words) override;
  Result<Plan> prepareLogin(const ContextPtr& context, const std::string& label) override;
  ProbeResult probe(const ContextPtr& context, const std::string& label) override;

  // The trimmed gh login bound to the label, or the unknown-label error.
  Result<std::string> login(const std::string& label) const;

  // The error naming gh's version when the gh that would run is too old for
  // per-account tokens; nothing when it is new enough or cannot be told.
  std::optional<Error> tooOld(const ContextPtr& context);

 private:
  Result<Plan> build(const ContextPtr& context, const std::string& label,
                     const std::vector<std::string>& words, bool preview);
  Result<std::string> fetchToken(const ContextPtr& context, const std::string& label,
                                 const std::string& login, const Tool& tool);
  // Every login gh reports; none when gh did not answer at all.
  std::optional<std::vector<std::string>> knownLogins(const ContextPtr& context, const Tool& tool);
  std::optional<Error> tooOld(const ContextPtr& context, const Tool& tool);
  // Whether a gh too old for per-account tokens is logged in to github.com
  // as exactly `ghLogin`, so that its one token is that login's.
  bool oldGhHolds(const std::string& ghLogin) const;
  // The token of an old gh that holds `ghLogin`; nothing when it holds
  // another login or none.
  std::optional<Result<std::string>> oldGhToken(const ContextPtr& context, const std::string& label,
                                                const std::string& ghLogin, const Tool& tool);
  // What `gh --version` says; empty when it does not say.
  std::string versionOf(const ContextPtr& context, const Tool& tool);

  Bindings bindings_;
  std::shared_ptr<proc::Runner> runner_;
  std::shared_ptr<Resolver> resolver_;
  std::string configDir_;
};

// The version in `gh --version` text ("gh version 2.23.0 (2023-02-07)"), or
// empty.
std::string parseGHVersion(const std::string& text);

// Whether `version` is older than 2.40, where `gh auth token --user` came
// with multi-account support. A version that does not read as numbers is
// not called old.
bool ghTooOldForUserTokens(const std::string& version);

// The logins of `gh auth status` text: every field following a field that
// is exactly "account", with quotes trimmed from both ends.
std::vector<std::string> parseGHAuthStatusLogins(const std::string& text);

}  // namespace eqo::identity
