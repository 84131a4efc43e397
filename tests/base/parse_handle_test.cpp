#include "base/handle.hpp"

#include <gtest/gtest.h>

namespace eqo {
namespace {

TEST(ParseHandle, AcceptsProviderAndLabel) {
  auto handle = parseHandle("google:My.Label_1-x");
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->provider, "google");
  EXPECT_EQ(handle->label, "My.Label_1-x");
  EXPECT_EQ(handle->str(), "google:My.Label_1-x");
}

TEST(ParseHandle, RejectsMalformedText) {
  struct Case {
    std::string text, message;
    const Sentinel* sentinel;
  } cases[] = {
      {"", R"(invalid handle "". Expected form: provider:label (e.g. google:work))",
       &kErrInvalidHandle},
      {"google", "missing label. Use provider:label form, e.g. eqo login google:work",
       &kErrMissingLabel},
      {"google:", R"(invalid handle "google:". Expected form: provider:label (e.g. google:work))",
       &kErrInvalidHandle},
      {":work", R"(invalid handle ":work". Expected form: provider:label (e.g. google:work))",
       &kErrInvalidHandle},
      {"google:work:2",
       R"(invalid handle "google:work:2". Expected form: provider:label (e.g. google:work))",
       &kErrInvalidHandle},
      {"Google:work",
       R"(invalid handle "Google:work". Expected form: provider:label (e.g. google:work))",
       &kErrInvalidHandle},
      {" google:work",
       R"(invalid handle " google:work". Expected form: provider:label (e.g. google:work))",
       &kErrInvalidHandle},
      {"google:w\xC3\xA9",
       "invalid handle \"google:w\xC3\xA9\". Expected form: provider:label (e.g. google:work)",
       &kErrInvalidHandle},
  };
  for (const auto& c : cases) {
    auto handle = parseHandle(c.text);
    ASSERT_FALSE(handle) << c.text;
    EXPECT_EQ(handle.error().message(), c.message);
    EXPECT_TRUE(handle.error().is(*c.sentinel)) << c.text;
  }
}

}  // namespace
}  // namespace eqo
