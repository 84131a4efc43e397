#pragma once

#include <string>
#include <vector>

#include "provider/provider.hpp"

namespace eqo::testing {

// A Google-named provider that can only refresh: tests say how by
// implementing refresh(); sign-in fails, logout does nothing, every scope
// is its own expansion, and token() refreshes.
class RefreshOnlyProvider : public provider::Provider {
 public:
  std::vector<std::string> defaultScopes() const override { return {}; }
  Result<std::vector<std::string>> expandScopes(
      const std::vector<std::string>& scopes) const override {
    return scopes;
  }
  Result<vault::TokenRecord> login(const ContextPtr&, const std::string&,
                                   const provider::LoginRequest&) override {
    return fail(Error("no sign-in here"));
  }
  Result<> logout(const ContextPtr&, const provider::RecordPtr&) override { return {}; }
  std::string name() const override { return "google"; }
  provider::RefreshPolicy refreshPolicy() const override { return {}; }
  Result<provider::TokenGrant> token(const ContextPtr& context, const provider::RecordPtr& record,
                                     const std::string&) override {
    return refresh(context, record);
  }
};

}  // namespace eqo::testing
