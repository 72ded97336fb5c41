#pragma once
// Hands work to the main thread, where every GTK and WebKit object lives.

#include <functional>

namespace qorv_vantora::linux_desktop {

// Runs `fn` on the thread that runs the main loop: at once when called from inside the loop,
// otherwise on its next turn. The function object is destroyed there too, right after it ran, so
// whatever it captured is released on the main thread.
void run_on_main(std::function<void()> fn);

}  // namespace qorv_vantora::linux_desktop
