#pragma once
// A GdkPixbuf over the shell's RGBA pictures (window and tray icon).

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell/config.hpp"
#include "shell/linux/glib_handles.hpp"

namespace qorv_vantora::linux_desktop {

// A copy of the picture, or none when its pixels do not fill width × height × 4 bytes.
GObjectPtr<GdkPixbuf> pixbuf_of(const shell::RgbaImage& image);

}  // namespace qorv_vantora::linux_desktop
