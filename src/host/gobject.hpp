// Move-only owners for GLib/GObject references.
#pragma once

#include <glib-object.h>

#include <utility>

namespace vantel::host {

// Ties GLib references and errors to C++ scopes. A GRef owns one reference or null: the
// constructor adopts a reference the caller already holds, share() adds a new one first, and
// release() gives it up without unreferencing.
template <class T>
class GRef {
 public:
  GRef() = default;
  explicit GRef(T* p) : p_(p) {}  // takes over one reference
  ~GRef() { reset(); }
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRef& operator=(GRef&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;

  static GRef share(T* p) { return GRef(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }
  T* get() const { return p_; }
  T* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() {
    if (p_) g_object_unref(p_);
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

// Frees the error at scope end. Pass out() to one GLib call per owner, because GLib expects the
// pointer to be null beforehand and out() does not clear it.
struct GErrorOwner {
  GError* e = nullptr;
  GErrorOwner() = default;
  GErrorOwner(const GErrorOwner&) = delete;
  GErrorOwner& operator=(const GErrorOwner&) = delete;
  ~GErrorOwner() {
    if (e) g_error_free(e);
  }
  GError** out() { return &e; }
  const char* message() const { return e && e->message ? e->message : "unknown error"; }
};

}  // namespace vantel::host
