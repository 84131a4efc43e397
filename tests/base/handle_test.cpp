#include "base/handle.hpp"

#include <gtest/gtest.h>

namespace eqo {
namespace {

TEST(Handle, GrammarAcceptsProviderColonLabelOnly) {
  for (std::string_view good : {"google:work", "whatsapp:biz", "github:a.b_c-D9"}) {
    EXPECT_TRUE(isValidHandle(good)) << good;
  }
  for (std::string_view bad : {"", "google", ":work", "google:", "Google:work", "google:wo rk",
                               "goo9le:work", "google:w\xC3\xA9rk"}) {
    EXPECT_FALSE(isValidHandle(bad)) << bad;
  }
}

TEST(Handle, KindPrefixIsPutOnAndTakenOff) {
  struct Case {
    HandleKind kind;
    std::string_view text;
    std::string_view label;
  } cases[] = {
      {HandleKind::WhatsApp, "whatsapp:biz", "biz"},
      {HandleKind::WhatsApp, "biz", "biz"},
      {HandleKind::WhatsApp, "github:biz", "github:biz"},
      {HandleKind::WhatsApp, "whatsapp:", ""},
      {HandleKind::GitHub, "github:me", "me"},
      {HandleKind::GitHub, "whatsapp:me", "whatsapp:me"},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutPrefix(c.kind, c.text), c.label) << c.text;
  EXPECT_EQ(handleOf(HandleKind::WhatsApp, "biz"), "whatsapp:biz");
  EXPECT_EQ(handleOf(HandleKind::GitHub, "me"), "github:me");
  EXPECT_EQ(handlePrefix(HandleKind::WhatsApp), "whatsapp:");
}

}  // namespace
}  // namespace eqo
