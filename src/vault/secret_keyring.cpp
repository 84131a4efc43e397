#include "vault/secret_keyring.hpp"

#include <sys/stat.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "util/duration.hpp"
#include "vault/secret_library.hpp"

namespace eqo::vault {
namespace {

using namespace std::chrono_literals;

// Matches on `service` and `username` only (no xdg:schema), so items written
// by other libraries under the same attributes are found too.
const SecretSchema kSchema = {
    "org.freedesktop.Secret.Generic",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
};

template <typename T>
struct GObjectDeleter {
  const SecretLibrary* lib;
  void operator()(T* object) const {
    if (object != nullptr) lib->g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct GErrorPtr {
  const SecretLibrary& lib;
  GError* error = nullptr;
  ~GErrorPtr() {
    if (error != nullptr) lib.g_error_free(error);
  }
  GError** out() { return &error; }
};

struct AttributesPtr {
  const SecretLibrary& lib;
  GHashTable* table;
  ~AttributesPtr() { lib.g_hash_table_unref(table); }
};

bool isUnavailable(const SecretLibrary& lib, const GError* error) {
  if (error->domain == lib.g_io_error_quark()) return error->code != G_IO_ERROR_CANCELLED;
  if (error->domain == lib.g_dbus_error_quark()) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_FILE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        return true;
      default:
        return false;
    }
  }
  return false;
}

Error fromGError(const SecretLibrary& lib, const GError* error) {
  Error e(error->message != nullptr ? error->message : "unknown keyring failure");
  if (error->domain == lib.secret_error_get_quark() && error->code == SECRET_ERROR_IS_LOCKED) {
    return std::move(e).mark(kErrKeyringLocked);
  }
  if (isUnavailable(lib, error)) return std::move(e).mark(kErrKeyringUnavailable);
  return e;
}

// A SecretService of our own rather than libsecret's process-wide one, so a
// Secret Service that restarted is met afresh. libsecret connects to the
// session bus of the process environment, which the entry point's snapshot
// mirrors.
Result<GObjectPtr<SecretService>> connect(const SecretLibrary& lib, GCancellable* cancellable) {
  GErrorPtr error{lib};
  SecretService* service =
      lib.secret_service_open_sync(lib.secret_service_get_type(), nullptr,
                                   SECRET_SERVICE_OPEN_SESSION, cancellable, error.out());
  if (service == nullptr) return fail(fromGError(lib, error.error));
  return GObjectPtr<SecretService>(service, GObjectDeleter<SecretService>{&lib});
}

Result<std::string> readSecret(const SecretLibrary& lib, SecretService* service,
                               const std::string& serviceName, const std::string& account,
                               GCancellable* cancellable) {
  AttributesPtr attributes{
      lib, lib.secret_attributes_build(&kSchema, "service", serviceName.c_str(), "username",
                                       account.c_str(), nullptr)};
  GErrorPtr error{lib};
  // SECRET_SEARCH_UNLOCK is left out on purpose: no unlock prompt, and a
  // locked item is reported as locked instead of looking absent.
  GList* items = lib.secret_service_search_sync(
      service, &kSchema, attributes.table,
      SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), cancellable, error.out());
  if (error.error != nullptr) return fail(fromGError(lib, error.error));

  std::optional<std::string> found;
  bool sawLocked = false;
  for (GList* node = items; node != nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    if (found) continue;
    if (lib.secret_item_get_locked(item)) {
      sawLocked = true;
      continue;
    }
    SecretValue* value = lib.secret_item_get_secret(item);
    if (value == nullptr) continue;
    gsize length = 0;
    const gchar* data = lib.secret_value_get(value, &length);
    found = std::string(data, length);
    lib.secret_value_unref(value);
  }
  lib.g_list_free_full(items, lib.g_object_unref);
  if (found) return *found;
  if (sawLocked) return fail(kErrKeyringLocked);
  return fail(kErrNoSuchSecret);
}

Result<> storeSecret(const SecretLibrary& lib, SecretService* service,
                     const std::string& serviceName, const std::string& account,
                     const std::string& secret, GCancellable* cancellable) {
  AttributesPtr attributes{
      lib, lib.secret_attributes_build(&kSchema, "service", serviceName.c_str(), "username",
                                       account.c_str(), nullptr)};
  std::string label = "Password for '" + account + "' on '" + serviceName + "'";
  SecretValue* value = lib.secret_value_new(secret.data(), gssize(secret.size()), "text/plain");
  GErrorPtr error{lib};
  gboolean stored =
      lib.secret_service_store_sync(service, &kSchema, attributes.table, SECRET_COLLECTION_DEFAULT,
                                    label.c_str(), value, cancellable, error.out());
  lib.secret_value_unref(value);
  if (!stored) {
    // gnome-keyring answers so when the default alias names no collection
    // (no "login" keyring was ever created, as on a server).
    const GError* e = error.error;
    if (e->domain == lib.g_dbus_error_quark() &&
        (e->code == G_DBUS_ERROR_UNKNOWN_METHOD || e->code == G_DBUS_ERROR_UNKNOWN_OBJECT)) {
      return fail(Error(e->message != nullptr ? e->message : "no such collection")
                      .mark(kErrKeyringNoCollection));
    }
    return fail(fromGError(lib, e));
  }
  return {};
}

// Runs `job` on a worker thread and gives up after `timeout`. The worker
// owns everything it touches, so an abandoned one can finish on its own.
Result<std::string> runBounded(const SecretLibrary& lib,
                               std::function<Result<std::string>(GCancellable*)> job,
                               std::chrono::milliseconds timeout) {
  struct State {
    explicit State(const SecretLibrary& lib)
        : cancellable(lib.g_cancellable_new(), GObjectDeleter<GCancellable>{&lib}) {}
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<Result<std::string>> result;
    GObjectPtr<GCancellable> cancellable;
  };
  auto state = std::make_shared<State>(lib);
  std::thread worker([state, job = std::move(job)] {
    auto result = job(state->cancellable.get());
    std::lock_guard lock(state->mutex);
    state->result = std::move(result);
    state->finished.notify_all();
  });

  std::unique_lock lock(state->mutex);
  bool done = state->finished.wait_for(lock, timeout, [&] { return state->result.has_value(); });
  if (!done) {
    lib.g_cancellable_cancel(state->cancellable.get());
    // A cancelled call normally returns at once; wait briefly for it.
    state->finished.wait_for(lock, 500ms, [&] { return state->result.has_value(); });
  }
  bool answered = state->result.has_value();
  lock.unlock();
  if (!answered) {
    worker.detach();
  } else {
    worker.join();
  }
  if (!done) return failf("keyring did not answer within {}", formatDuration(timeout));
  return std::move(*state->result);
}

std::optional<std::string> busAddressOf(const Environment& env) {
  if (auto address = env.get("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty()) {
    return address;
  }
  if (auto runtime = env.get("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    std::string socket = *runtime + "/bus";
    struct stat st {};
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + socket;
  }
  return std::nullopt;
}

// libsecret is opened on the first keyring call, so that commands which
// never need the master key (or take it from the environment) do not map it
// and GLib. A missing library means there is no keyring to use.
Result<const SecretLibrary*> library() {
  auto loaded = loadSecret();
  if (!loaded) return fail(Error(loaded.error()).mark(kErrKeyringUnavailable));
  return loaded;
}

Error noBus() {
  return Error("no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set)")
      .mark(kErrKeyringUnavailable);
}

}  // namespace

SecretKeyring::SecretKeyring(const Environment& env, std::chrono::milliseconds timeout)
    : busAddress_(busAddressOf(env)), timeout_(timeout) {}

Result<std::string> SecretKeyring::read(const std::string& service, const std::string& account) {
  if (!busAddress_) return fail(noBus());
  const SecretLibrary& lib = *EQO_TRY(library());
  return runBounded(
      lib,
      [&lib, service, account](GCancellable* cancellable) -> Result<std::string> {
        auto connection = EQO_TRY(connect(lib, cancellable));
        return readSecret(lib, connection.get(), service, account, cancellable);
      },
      timeout_);
}

Result<> SecretKeyring::store(const std::string& service, const std::string& account,
                              const std::string& secret) {
  if (!busAddress_) return fail(noBus());
  const SecretLibrary& lib = *EQO_TRY(library());
  auto outcome = runBounded(
      lib,
      [&lib, service, account, secret](GCancellable* cancellable) -> Result<std::string> {
        auto connection = EQO_TRY(connect(lib, cancellable));
        auto stored = storeSecret(lib, connection.get(), service, account, secret, cancellable);
        if (!stored) return fail(std::move(stored).error());
        return std::string();
      },
      timeout_);
  if (!outcome) return fail(std::move(outcome).error());
  return {};
}

}  // namespace eqo::vault
