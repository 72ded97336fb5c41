#include "shell/linux/main_thread.hpp"

#include <glib.h>

namespace qorv_vantora::linux_desktop {

namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void run_on_main(std::function<void()> fn) {
  GMainContext* main = g_main_context_default();
  auto* data = new std::function<void()>(std::move(fn));
  if (g_main_context_is_owner(main)) {
    g_main_context_invoke_full(main, G_PRIORITY_DEFAULT, run_once, data, destroy);
    return;
  }
  // Not g_main_context_invoke_full from here: it runs the function on the calling thread whenever
  // that thread can take the context, as between two turns of the loop.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_once, data, destroy);
  g_source_attach(source, main);
  g_source_unref(source);
}

}  // namespace qorv_vantora::linux_desktop
