/*
 * Checks loading a shared library and binding its functions against the system C library, and that
 * failures name the library, its package or the symbol.
 */
#include "util/dynamic_library.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace eqo {
namespace {

TEST(DynamicLibraryTest, MissingLibraryNamesItAndItsPackage) {
  auto opened = DynamicLibrary::open("libeqo-does-not-exist.so.9", "eqo-missing");
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().message().find("cannot load libeqo-does-not-exist.so.9 (install the "
                                          "package eqo-missing)"),
            std::string::npos)
      << opened.error().message();
}

TEST(DynamicLibraryTest, BindsFunctionsAndNamesAMissingSymbol) {
  auto libc = DynamicLibrary::open("libc.so.6", "libc6");
  ASSERT_TRUE(libc) << libc.error().message();
  // Taking the type from the header gives the bound pointer the exact signature of strlen, so the
  // call below needs no cast.
  decltype(&::strlen) length = nullptr;
  ASSERT_TRUE(libc->bind(length, "strlen"));
  EXPECT_EQ(length("four"), 4u);

  auto missing = libc->bind(length, "eqo_no_such_function");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("symbol eqo_no_such_function missing"),
            std::string::npos)
      << missing.error().message();
}

}  // namespace
}  // namespace eqo
