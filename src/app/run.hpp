#pragma once
// The agent's start-up: assembles the desktop shell, has the context built, builds the application
// and hands the main thread to the event loop.

namespace qorv_vantora::app {

// Called once, on the main thread. Never comes back: the process ends from within the event loop,
// or with exit status 101 when start-up fails (the reason on standard error).
[[noreturn]] void run();

}  // namespace qorv_vantora::app
