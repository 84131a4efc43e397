#include "health/identity_rows.hpp"

#include <chrono>

namespace eqo::health {
namespace {

constexpr auto kProbeTimeout = std::chrono::seconds(5);

}  // namespace

IdentityRow probeIdentity(const ContextPtr& context, identity::Adapter& adapter,
                          const std::string& label, bool probing) {
  IdentityRow row{adapter.name() + ":" + label,
                  std::string(identity::toString(adapter.shape())),
                  adapter.owner(),
                  "",
                  "",
                  "",
                  ""};
  if (!probing) {
    row.state = "unchecked";
    row.detail =
        "not probed; run `eqo accounts --check` for the state " + adapter.owner() + " reports";
    return row;
  }
  auto probed = adapter.probe(Context::withTimeout(context, kProbeTimeout), label);
  if (probed.error) {
    row.state = std::string(identity::toString(identity::State::Dangling));
    row.detail = probed.error->message();
    return row;
  }
  const identity::Status& status = probed.status;
  row.handle = status.handle;
  row.shape = std::string(identity::toString(status.shape));
  row.owner = status.owner;
  row.state = std::string(identity::toString(status.state));
  row.detail = status.detail;
  row.tool = status.tool.path;
  if (!status.tool.path.empty()) row.toolFrom = std::string(identity::toString(status.tool.source));
  return row;
}

std::vector<IdentityRow> identityRows(const ContextPtr& context, const identity::Registry& registry,
                                      bool probing) {
  std::vector<IdentityRow> rows;
  for (const auto& adapter : registry.all()) {
    for (const auto& label : adapter->labels()) {
      rows.push_back(probeIdentity(context, *adapter, label, probing));
    }
  }
  return rows;
}

}  // namespace eqo::health
