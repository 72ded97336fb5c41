#include "shell/linux/event_loop.hpp"

#include <gtk/gtk.h>

#include <string>

namespace qorv_vantora::linux_desktop {

Status init_toolkit(std::string_view program_name) {
  g_set_prgname(std::string(program_name).c_str());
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

void flush_display() {
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

}  // namespace qorv_vantora::linux_desktop
