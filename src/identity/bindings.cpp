#include "identity/bindings.hpp"

#include <fmt/format.h>

#include "identity/errors.hpp"
#include "util/trim.hpp"

namespace eqo::identity {

std::vector<std::string> sortedLabels(const Bindings& bindings,
                                      std::string config::IdentityConfig::*selector) {
  std::vector<std::string> out;
  for (const auto& [label, binding] : bindings) {
    if (!trimSpace(binding.*selector).empty()) out.push_back(label);
  }
  return out;  // std::map iterates in byte order already
}

Error unknownLabelErr(std::string_view kind, std::string_view label,
                      const std::vector<std::string>& bound) {
  std::string message =
      bound.empty() ? fmt::format("{} {}:{}. None configured", kErrUnknownLabel.text, kind, label)
                    : fmt::format("{} {}:{}. Configured: {}", kErrUnknownLabel.text, kind, label,
                                  fmt::join(bound, ", "));
  // The mark lets callers recognise the condition without reading the text.
  return Error(std::move(message)).mark(kErrUnknownLabel);
}

Result<std::string> lookupSelector(std::string_view kind, const Bindings& bindings,
                                   std::string config::IdentityConfig::*selector,
                                   const std::string& label) {
  auto it = bindings.find(label);
  // A missing label and a blank selector get the same error, which lists the labels that would
  // have worked.
  if (it == bindings.end() || trimSpace(it->second.*selector).empty()) {
    return fail(unknownLabelErr(kind, label, sortedLabels(bindings, selector)));
  }
  return it->second.*selector;
}

}  // namespace eqo::identity
