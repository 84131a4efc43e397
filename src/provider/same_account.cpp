#include "provider/same_account.hpp"

#include "util/casefold.hpp"
#include "util/trim.hpp"

namespace eqo::provider {

bool sameAccount(std::string_view a, std::string_view b) {
  a = trimSpace(a);
  b = trimSpace(b);
  if (a.empty() || b.empty()) return true;
  return equalFold(a, b);
}

}  // namespace eqo::provider
