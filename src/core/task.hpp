#pragma once
// Long-lived background tasks that stop at their next wait. A task is a thread with a stop token; its
// handle requests the stop and never waits for the thread. The process keeps a list of the running
// tasks, so that quitting can stop them all and wait for them before it ends.

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

namespace qorv_vantora {

class TaskHandle {
 public:
  explicit TaskHandle(std::stop_source source) : source_(std::move(source)) {}
  void stop() const { std::stop_source(source_).request_stop(); }
  bool stop_requested() const { return source_.stop_requested(); }

 private:
  std::stop_source source_;
};

// Runs body on its own thread named `name` (at most 15 bytes are kept) and gives its handle.
TaskHandle spawn_task(const std::string& name, std::function<void(std::stop_token)> body);

// Requests the stop of every running task and waits until all have ended, at most `limit`. True when
// none is left. Waits end at once on a stop, except work that must finish once begun (a request
// whose answer has to be recorded), which ends within its own time limit.
bool stop_all_tasks(std::chrono::milliseconds limit);

// How long quitting waits for the tasks: longer than any request's own time limit.
inline constexpr std::chrono::milliseconds kQuitGrace{35'000};

// Ends the process with `code`: stops every task (waiting at most kQuitGrace), flushes the log and
// standard output, and exits without running the destructors of objects that a task which is still
// alive may be using.
[[noreturn]] void quit_process(int code);

}  // namespace qorv_vantora
