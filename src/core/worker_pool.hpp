#pragma once
// Short jobs that must start at once, each on a worker of its own: a job never waits behind another,
// so a backend that hangs holds up only the calls that wait for it. Idle workers are reused and end
// after a while; a new one is started whenever every worker is busy. Workers are background tasks
// (core/task.hpp), so quitting stops them like any other task and a stopped worker takes no more
// jobs.

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace qorv_vantora {

class WorkerPool {
 public:
  using Job = std::move_only_function<void(std::stop_token)>;

  explicit WorkerPool(std::string name, std::chrono::milliseconds idle_limit = std::chrono::seconds(60));
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Workers keep what they need; releasing the pool lets them end once idle.
  ~WorkerPool();

  // Starts `job` now on an idle worker or a new one. The job gets its worker's stop token.
  void submit(Job job);

 private:
  struct Shared;
  std::string name_;
  std::chrono::milliseconds idle_limit_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace qorv_vantora
