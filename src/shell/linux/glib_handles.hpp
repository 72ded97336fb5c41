#pragma once
// Owners for the GLib handles that the Linux desktop layer receives.

#include <glib-object.h>

#include <memory>
#include <utility>

namespace qorv_vantora::linux_desktop {

// Holds the error that a GLib call reports through its GError** argument.
class GErrorOwner {
 public:
  GError** out() { return &raw_; }
  GError* get() const { return raw_; }
  ~GErrorOwner() {
    if (raw_) g_error_free(raw_);
  }
  GErrorOwner() = default;
  GErrorOwner(const GErrorOwner&) = delete;
  GErrorOwner& operator=(const GErrorOwner&) = delete;

 private:
  GError* raw_ = nullptr;
};

// Holds one reference to a GVariant: one that a GLib call returns or writes through a GVariant**
// argument, or a floating one taken with g_variant_ref_sink.
class GVariantOwner {
 public:
  GVariantOwner() = default;
  explicit GVariantOwner(GVariant* raw) : raw_(raw) {}
  GVariantOwner(GVariantOwner&& o) noexcept : raw_(std::exchange(o.raw_, nullptr)) {}
  GVariantOwner& operator=(GVariantOwner&&) = delete;
  GVariantOwner(const GVariantOwner&) = delete;
  GVariantOwner& operator=(const GVariantOwner&) = delete;
  ~GVariantOwner() {
    if (raw_) g_variant_unref(raw_);
  }

  // For a call that writes the value; the owner must be empty.
  GVariant** out() { return &raw_; }
  GVariant* get() const { return raw_; }
  explicit operator bool() const { return raw_ != nullptr; }

 private:
  GVariant* raw_ = nullptr;
};

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

}  // namespace qorv_vantora::linux_desktop
