// The X11 questions of the tray, in a file of their own: Xlib's headers define macros (Status, None,
// Bool) that would clash with names of the code base included after them.

#include "shell/linux/tray_backends.hpp"  // before Xlib, for the same reason

#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

#include <string>

namespace qorv_vantora::linux_desktop::tray_detail {

bool display_is_x11() {
#ifdef GDK_WINDOWING_X11
  return GDK_IS_X11_DISPLAY(gdk_display_get_default());
#else
  return false;
#endif
}

bool x11_system_tray_runs() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(display)) return false;
  const int screen = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display));
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display),
                            gdk_x11_get_xatom_by_name_for_display(display, selection.c_str())) != None;
#else
  return false;
#endif
}

}  // namespace qorv_vantora::linux_desktop::tray_detail
