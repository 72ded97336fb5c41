#pragma once
// The toolkit's event loop on the main thread.

#include <functional>
#include <string_view>

#include "core/error.hpp"

namespace qorv_vantora::linux_desktop {

// Initialises the toolkit and opens the display; fails with the reason when there is none.
// `desktop_id`, the desktop entry's name, is the windows' X11 class and Wayland application id;
// `program_name` is the application's name GLib and GTK give elsewhere.
Status init_toolkit(std::string_view program_name, std::string_view desktop_id);

// Runs `fn` once, when the loop has started.
void when_loop_ready(std::function<void()> fn);

// Hands the main thread to the loop; the process ends from within it.
void run_loop();

// SIGTERM and SIGINT, a session's way of asking a program to end (at logout, from a service manager
// or a terminal), call `quit` on the main thread; `quit` does not return. Once one has come, a second
// ends the process at once, whatever `quit` is waiting for.
void on_end_request(std::function<void()> quit);

// Sends the requests the display connection still holds (a window hidden, a tray icon removed) to
// the display server now, for a main thread that will not get back to the loop soon. Does nothing
// without a display.
void flush_display();

}  // namespace qorv_vantora::linux_desktop
