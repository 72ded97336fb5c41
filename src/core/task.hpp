#pragma once
// Long-lived background tasks that stop at their next wait. A task is a thread with a stop token; its
// handle requests the stop and never waits for the thread.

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

// Runs body on a detached thread named `name` (at most 15 bytes are kept) and gives its handle.
TaskHandle spawn_task(const std::string& name, std::function<void(std::stop_token)> body);

}  // namespace qorv_vantora
