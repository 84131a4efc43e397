/*
 * Picks which of an adapter's plan builders to call by casting it to the optional preparer
 * interfaces; a read-only demand outranks a preview.
 */
#include "identity/prepare_plan.hpp"

namespace eqo::identity {

Result<Plan> preparePlan(const ContextPtr& context, Adapter& adapter, const std::string& label,
                         const std::vector<std::string>& words, PlanMode mode) {
  if (mode.preview && !mode.readOnly) {
    if (auto* previewer = dynamic_cast<PreviewPreparer*>(&adapter)) {
      return previewer->preparePreview(context, label, words);
    }
  }
  if (mode.readOnly) {
    auto* readOnly = dynamic_cast<ReadOnlyPreparer*>(&adapter);
    // Falling back to the plain plan here would silently drop the write protection the caller
    // asked for.
    if (readOnly == nullptr) {
      return failf("{} has no read-only mode, so --read-only cannot be honored", adapter.owner());
    }
    return readOnly->prepareReadOnly(context, label, words);
  }
  return adapter.prepare(context, label, words);
}

}  // namespace eqo::identity
