#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "identity/registry.hpp"
#include "util/context.hpp"
#include "vault/store.hpp"

namespace eqo::contacts {

// kind:label for every label bound under the identity kind, in the
// adapter's order; none when no adapter has that kind.
std::vector<std::string> handlesOf(const identity::Registry& identities, std::string_view kind);

// provider:label of every stored login of exactly that provider, in the
// store's order; none when the store cannot be read.
std::vector<std::string> oauthHandles(const ContextPtr& context, vault::Store& store,
                                      std::string_view provider);

}  // namespace eqo::contacts
