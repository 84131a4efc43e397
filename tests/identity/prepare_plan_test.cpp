// Which of an adapter's preparations a wanted plan gets.
#include "identity/prepare_plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace eqo::identity {
namespace {

// A plan whose note names the preparation that made it.
Plan madeBy(const std::string& preparation) {
  Plan plan;
  plan.note = preparation;
  return plan;
}

// Offers the basic preparation and neither of the optional ones. It is left open for derivation
// because the versatile adapter reuses everything but its name.
class PlainAdapter : public Adapter {
 public:
  std::vector<Capability> capabilities() const override { return {}; }
  std::vector<std::string> labels() const override { return {"me"}; }
  std::string name() const override { return "plain"; }
  std::string owner() const override { return "plain-tool"; }
  Shape shape() const override { return Shape::ExternalSession; }
  Result<Plan> prepare(const ContextPtr&, const std::string&,
                       const std::vector<std::string>&) override {
    return madeBy("plain");
  }
  ProbeResult probe(const ContextPtr&, const std::string&) override { return {}; }
};

// Adds the two optional interfaces and inherits prepare(), so a plan noted "plain" from this
// adapter shows that neither special preparation was chosen.
class VersatileAdapter final : public PlainAdapter,
                               public PreviewPreparer,
                               public ReadOnlyPreparer {
 public:
  std::string name() const override { return "versatile"; }
  Result<Plan> preparePreview(const ContextPtr&, const std::string&,
                              const std::vector<std::string>&) override {
    return madeBy("preview");
  }
  Result<Plan> prepareReadOnly(const ContextPtr&, const std::string&,
                               const std::vector<std::string>&) override {
    return madeBy("read-only");
  }
};

// Read-only outranks preview, so a mode with both set gives the read-only plan. The fallbacks
// differ: without a preview preparation the plain one is used, but without a read-only preparation
// the call fails, because a plain plan would not keep that promise.
TEST(PreparePlanTest, ReadOnlyFirstThenPreviewWhereOffered) {
  VersatileAdapter versatile;
  PlainAdapter plain;
  // The message names the adapter's owner(), plain-tool, and not its name(), plain.
  const std::string refused = "plain-tool has no read-only mode, so --read-only cannot be honored";
  struct Case {
    // Held by reference so that the adapter keeps its dynamic type, which decides whether the
    // optional preparations are there.
    Adapter& adapter;
    PlanMode mode;
    std::string outcome;  // the preparation, or the error
  } cases[] = {
      {versatile, {false, false}, "plain"},    {versatile, {true, false}, "preview"},
      {versatile, {false, true}, "read-only"}, {versatile, {true, true}, "read-only"},
      {plain, {false, false}, "plain"},        {plain, {true, false}, "plain"},
      {plain, {false, true}, refused},         {plain, {true, true}, refused},
  };
  for (const auto& c : cases) {
    auto plan = preparePlan(Context::background(), c.adapter, "me", {"tool"}, c.mode);
    // A plan's note and an error's message share one column. That works because the three notes
    // never read like the refusal.
    EXPECT_EQ(plan ? plan->note : plan.error().message(), c.outcome)
        << c.adapter.name() << " preview=" << c.mode.preview << " readOnly=" << c.mode.readOnly;
  }
}

}  // namespace
}  // namespace eqo::identity
