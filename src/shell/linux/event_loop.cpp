#include "shell/linux/event_loop.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <string>

namespace qorv_vantora::linux_desktop {

Status init_toolkit(std::string_view program_name, std::string_view desktop_id) {
  // GDK names each window after the program: its X11 class (both parts) and its Wayland application
  // id. Desktops match a window to the desktop entry of that name, so both are the entry's. Parsing
  // GTK's arguments sets the class part from the program name, capitalised: it is set again after
  // that and before the display opens, whose client leader window carries the class too. Where GLib
  // and GTK give the application's name, it stays the program's.
  const std::string id(desktop_id);
  g_set_prgname(id.c_str());
  g_set_application_name(std::string(program_name).c_str());
  if (gtk_parse_args(nullptr, nullptr)) gdk_set_program_class(id.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = gdk_get_display_arg_name();
    return fail(std::string("cannot open display: ") + (display ? display : ""));
  }
  return {};
}

void when_loop_ready(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void run_loop() {
  gtk_main();
}

void on_end_request(std::function<void()> quit) {
  auto* held = new std::function<void()>(std::move(quit));  // lives as long as the process
  for (const int signal : {SIGTERM, SIGINT}) {
    g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          // The quit waits for uploads whose end was sent; a second request does not wait with it. The
          // process ends before the loop runs again, so the loop's own record of the handlers is moot.
          struct sigaction at_once {};
          at_once.sa_handler = SIG_DFL;
          ::sigaction(SIGTERM, &at_once, nullptr);
          ::sigaction(SIGINT, &at_once, nullptr);
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        held);
  }
}

void flush_display() {
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

}  // namespace qorv_vantora::linux_desktop
