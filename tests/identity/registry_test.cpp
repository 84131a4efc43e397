/*
 * Checks that the registry's typed accessors for WhatsApp and GitHub return the same objects as a
 * lookup by name. They give null when no such adapter is registered, or when an adapter of another
 * class has taken the name.
 */
#include "identity/registry.hpp"

#include <gtest/gtest.h>

#include "identity/github.hpp"
#include "identity/whatsapp.hpp"

namespace eqo::identity {
namespace {

// An adapter that claims a concrete adapter's name without being one.
class NamedAdapter final : public Adapter {
 public:
  explicit NamedAdapter(std::string name) : name_(std::move(name)) {}
  std::vector<Capability> capabilities() const override { return {}; }
  std::vector<std::string> labels() const override { return {}; }
  std::string name() const override { return name_; }
  std::string owner() const override { return "nobody"; }
  Result<Plan> prepare(const ContextPtr&, const std::string&,
                       const std::vector<std::string>&) override {
    return failf("not here");
  }
  ProbeResult probe(const ContextPtr&, const std::string&) override { return {}; }
  Shape shape() const override { return Shape::ExternalSession; }

 private:
  std::string name_;
};

TEST(RegistryTest, HandsOutTheConcreteAdaptersTyped) {
  Registry registry = defaultRegistry(config::Config{}, nullptr, nullptr);
  ASSERT_NE(registry.whatsapp(), nullptr);
  ASSERT_NE(registry.github(), nullptr);
  // Compares addresses, not contents: both ways must lead to one object, or state kept in the
  // adapter would differ by the way it was fetched.
  EXPECT_EQ(registry.get("whatsapp").value().get(), registry.whatsapp());
  EXPECT_EQ(registry.get("github").value().get(), registry.github());

  Registry empty;
  EXPECT_EQ(empty.whatsapp(), nullptr);
  EXPECT_EQ(empty.github(), nullptr);
}

TEST(RegistryTest, AnotherAdapterUnderTheNameReplacesTheTypedOne) {
  Registry registry = defaultRegistry(config::Config{}, nullptr, nullptr);
  auto standIn = std::make_shared<NamedAdapter>("whatsapp");
  registry.add(standIn);
  EXPECT_EQ(registry.whatsapp(), nullptr);
  EXPECT_EQ(registry.get("whatsapp").value().get(), standIn.get());
  EXPECT_NE(registry.github(), nullptr);
}

}  // namespace
}  // namespace eqo::identity
