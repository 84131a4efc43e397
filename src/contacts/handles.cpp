/*
 * Builds the handle strings that name accounts elsewhere, and answers a failed lookup with an
 * empty list instead of an error.
 */
#include "contacts/handles.hpp"

namespace eqo::contacts {

std::vector<std::string> handlesOf(const identity::Registry& identities, std::string_view kind) {
  std::vector<std::string> out;
  auto adapter = identities.get(kind);
  if (!adapter) return out;
  // Labels come without their kind, so "home" under "whatsapp" becomes "whatsapp:home".
  for (const auto& label : (*adapter)->labels()) out.push_back(std::string(kind) + ":" + label);
  return out;
}

std::vector<std::string> oauthHandles(const ContextPtr& context, vault::Store& store,
                                      std::string_view provider) {
  std::vector<std::string> out;
  auto records = store.list(context);
  if (!records) return out;
  for (const auto& record : *records) {
    if (record.provider == provider) out.push_back(record.provider + ":" + record.label);
  }
  return out;
}

}  // namespace eqo::contacts
