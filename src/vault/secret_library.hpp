#pragma once

#include <libsecret/secret.h>

#include "util/dynamic_library.hpp"
#include "util/error.hpp"

namespace eqo::vault {

// Every libsecret, GIO, GObject and GLib function the keyring calls,
// including the ones hidden behind the headers' macros (SECRET_TYPE_SERVICE,
// SECRET_ERROR, G_IO_ERROR, G_DBUS_ERROR).
// clang-format off
#define EQO_SECRET_FUNCTIONS(X) \
  X(secret_service_get_type) \
  X(secret_service_open_sync) \
  X(secret_service_search_sync) \
  X(secret_service_store_sync) \
  X(secret_attributes_build) \
  X(secret_item_get_locked) \
  X(secret_item_get_secret) \
  X(secret_value_new) \
  X(secret_value_get) \
  X(secret_value_unref) \
  X(secret_error_get_quark) \
  X(g_io_error_quark) \
  X(g_dbus_error_quark) \
  X(g_cancellable_new) \
  X(g_cancellable_cancel) \
  X(g_object_unref) \
  X(g_error_free) \
  X(g_hash_table_unref) \
  X(g_list_free_full)
// clang-format on

struct SecretLibrary {
  EQO_SECRET_FUNCTIONS(EQO_DECLARE_FUNCTION)
};

// libsecret (with GLib, GObject and GIO, which it brings along), opened on
// the first call; later calls return the same table or the same error.
// Thread-safe.
Result<const SecretLibrary*> loadSecret();

}  // namespace eqo::vault
