#pragma once
// Owners for the GLib handles that the Linux desktop layer receives.

#include <glib-object.h>

#include <memory>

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
