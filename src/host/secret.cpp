/*
 * Keeps credentials in the desktop's Secret Service and falls back to a process-wide map when a
 * call to it fails. The service name and the key are the lookup attributes there and the index of
 * the map, so both places agree on what an entry is. set() decides where a value lives: a
 * successful store drops the map's copy, a failed one fills it. get() asks the service first and
 * turns to the map only after an error. One mutex guards the map for every SecretStore, and it is
 * not held during the blocking libsecret calls.
 */
#include "host/secret.hpp"

#include <libsecret/secret.h>

#include <map>
#include <mutex>
#include <utility>

namespace vantel::host {

namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = {"com.vantel2.app.Credential",
                                       SECRET_SCHEMA_NONE,
                                       {
                                           {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &kSchema;
}

// Values kept for this run when the Secret Service cannot be reached, by
// service and key.
std::mutex g_memory_mutex;
std::map<std::pair<std::string, std::string>, std::string> g_memory;

// Owns the GError that a libsecret call allocates through `&e` and frees it on each return path.
// Use one object per call, as GLib expects a null error on entry, and pass it by reference: a copy
// would free the same error twice.
struct GErrorPtr {
  GError* e = nullptr;
  ~GErrorPtr() {
    if (e) g_error_free(e);
  }
  std::string text() const { return e && e->message ? e->message : "unknown error"; }
};

std::string unavailable(const GErrorPtr& err) {
  return "Secret Service unavailable (the value is kept in memory for this run only): " + err.text();
}

}  // namespace

core::Result<std::optional<std::string>> SecretStore::get(const std::string& key) {
  GErrorPtr err;
  gchar* value = secret_password_lookup_sync(schema(), nullptr, &err.e, "service", service_.c_str(), "key",
                                             key.c_str(), nullptr);
  if (err.e) {
    std::lock_guard lock(g_memory_mutex);
    auto it = g_memory.find({service_, key});
    if (it != g_memory.end()) return std::optional<std::string>(it->second);
    return core::fail(unavailable(err));
  }
  // No error and no value: the service answered and has no such entry, which is a success with an
  // empty optional.
  if (value == nullptr) return std::optional<std::string>();
  std::string out(value);
  // The looked-up string belongs to libsecret and goes back through its own function, which wipes
  // the memory before freeing it.
  secret_password_free(value);
  return std::optional<std::string>(std::move(out));
}

core::Result<void> SecretStore::set(const std::string& key, const std::string& value) {
  GErrorPtr err;
  const std::string label = service_ + " " + key;
  const gboolean ok =
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                 &err.e, "service", service_.c_str(), "key", key.c_str(), nullptr);
  if (!ok || err.e) {
    std::lock_guard lock(g_memory_mutex);
    // The value is usable from here on, yet the caller still gets an error and so learns that it
    // will not outlive this run.
    g_memory[{service_, key}] = value;
    return core::fail(unavailable(err));
  }
  std::lock_guard lock(g_memory_mutex);
  g_memory.erase({service_, key});
  return {};
}

core::Result<void> SecretStore::remove(const std::string& key) {
  {
    // The memory copy goes first, so it is gone even if the service call fails. The inner block
    // releases the mutex before that blocking call.
    std::lock_guard lock(g_memory_mutex);
    g_memory.erase({service_, key});
  }
  GErrorPtr err;
  secret_password_clear_sync(schema(), nullptr, &err.e, "service", service_.c_str(), "key", key.c_str(),
                             nullptr);
  // Only the error counts: removing a key that does not exist is a success.
  if (err.e) return core::fail("Secret Service unavailable: " + err.text());
  return {};
}

}  // namespace vantel::host
