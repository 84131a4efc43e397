#include "vault/secret_library.hpp"

#include <gtest/gtest.h>

namespace eqo::vault {
namespace {

// Loading resolves every name in the table, so a misspelt one fails here;
// the calls that need no Secret Service show that the pointers reach the
// real functions.
TEST(SecretLibraryTest, LoadsEveryFunctionAndCallsThroughThem) {
  auto loaded = loadSecret();
  ASSERT_TRUE(loaded) << loaded.error().message();
  const SecretLibrary& lib = **loaded;
#define EQO_EXPECT_BOUND(name) EXPECT_NE(lib.name, nullptr) << #name;
  EQO_SECRET_FUNCTIONS(EQO_EXPECT_BOUND)
#undef EQO_EXPECT_BOUND

  EXPECT_NE(lib.secret_service_get_type(), GType(0));
  EXPECT_NE(lib.secret_error_get_quark(), lib.g_io_error_quark());
  EXPECT_NE(lib.g_dbus_error_quark(), lib.g_io_error_quark());

  static const SecretSchema schema = {
      "org.example.Test",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  GHashTable* attributes = lib.secret_attributes_build(&schema, "service", "x", nullptr);
  ASSERT_NE(attributes, nullptr);
  lib.g_hash_table_unref(attributes);

  SecretValue* value = lib.secret_value_new("s3cret", 6, "text/plain");
  gsize length = 0;
  EXPECT_EQ(std::string(lib.secret_value_get(value, &length), 6), "s3cret");
  EXPECT_EQ(length, 6u);
  lib.secret_value_unref(value);

  lib.g_list_free_full(nullptr, lib.g_object_unref);

  GCancellable* cancellable = lib.g_cancellable_new();
  lib.g_cancellable_cancel(cancellable);
  lib.g_object_unref(cancellable);

  EXPECT_EQ(loadSecret().value(), &lib);  // opened once
}

}  // namespace
}  // namespace eqo::vault
