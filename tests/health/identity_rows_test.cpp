// The accounts listing's identity rows: unprobed, probed and dangling.
#include "health/identity_rows.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace eqo::health {
namespace {

// An adapter whose label "ok" probes to a status with a tool, "bare" to one
// without, and every other label fails to probe.
class ProbedAdapter final : public identity::Adapter {
 public:
  std::vector<identity::Capability> capabilities() const override { return {}; }
  // The rows are expected in this same order.
  std::vector<std::string> labels() const override { return {"bare", "lost", "ok"}; }
  std::string name() const override { return "probed"; }
  std::string owner() const override { return "probe-tool"; }
  identity::Shape shape() const override { return identity::Shape::ExternalSession; }
  Result<identity::Plan> prepare(const ContextPtr&, const std::string&,
                                 const std::vector<std::string>&) override {
    // Listing identities must get by with probe alone; nothing in these tests prepares a command.
    return failf("not prepared here");
  }
  identity::ProbeResult probe(const ContextPtr& context, const std::string& label) override {
    // Checked on every probe: identityRows has to hand over a context with a deadline, so that one
    // hanging tool cannot hold up the listing.
    EXPECT_TRUE(context->deadline().has_value()) << "probe of " << label << " without a limit";
    identity::ProbeResult result;
    // Starts out as the complete answer for "bare"; the other labels change only what differs.
    result.status = {"probed:" + label, identity::Shape::ExternalSession,
                     "probe-tool",      identity::State::Unpaired,
                     "no session",      {}};
    if (label == "ok") {
      result.status.state = identity::State::Unknown;
      result.status.detail = "linked";
      result.status.tool = {"probe-tool", "/opt/probe-tool", identity::Source::Managed};
    } else if (label != "bare") {
      // The status keeps its Unpaired state and "no session" text, so the test can tell which one
      // wins: the row becomes "dangling" with this error as its detail.
      result.error = Error("unknown label probed:" + label);
    }
    return result;
  }
};

// Flattens a row so that one comparison covers all its columns. The expected lists below depend on
// this order: handle, shape, owner, state, detail, tool path, tool source.
std::vector<std::string> fields(const IdentityRow& row) {
  return {row.handle, row.shape, row.owner, row.state, row.detail, row.tool, row.toolFrom};
}

TEST(IdentityRowsTest, ProbingFillsEachRowFromItsProbe) {
  identity::Registry registry;
  registry.add(std::make_shared<ProbedAdapter>());
  std::vector<std::vector<std::string>> rows;
  for (const auto& row : identityRows(Context::background(), registry, true)) {
    rows.push_back(fields(row));
  }
  // The last two columns come from the probe's tool and stay empty where the probe named none, as
  // for "bare" and "lost".
  EXPECT_EQ(rows,
            (std::vector<std::vector<std::string>>{
                {"probed:bare", "external_session", "probe-tool", "unpaired", "no session", "", ""},
                {"probed:lost", "external_session", "probe-tool", "dangling",
                 "unknown label probed:lost", "", ""},
                {"probed:ok", "external_session", "probe-tool", "unknown", "linked",
                 "/opt/probe-tool", "managed"},
            }));
}

TEST(IdentityRowsTest, WithoutProbingEveryRowIsUnchecked) {
  ProbedAdapter adapter;
  // Uses the label whose probe fails: had it been probed, the row would say "dangling". Handle,
  // shape and owner are filled in all the same, since the adapter knows them without a probe.
  EXPECT_EQ(
      fields(probeIdentity(Context::background(), adapter, "lost", false)),
      (std::vector<std::string>{
          "probed:lost", "external_session", "probe-tool", "unchecked",
          "not probed; run `eqo accounts --check` for the state probe-tool reports", "", ""}));
}

}  // namespace
}  // namespace eqo::health
