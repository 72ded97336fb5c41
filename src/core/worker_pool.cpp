#include "core/worker_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/task.hpp"

namespace qorv_vantora {

struct WorkerPool::Shared {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::deque<Job> jobs;
  size_t idle = 0;  // workers waiting for a job
  bool closed = false;
};

WorkerPool::WorkerPool(std::string name, std::chrono::milliseconds idle_limit)
    : name_(std::move(name)), idle_limit_(idle_limit), shared_(std::make_shared<Shared>()) {}

WorkerPool::~WorkerPool() {
  std::lock_guard lock(shared_->mutex);
  shared_->closed = true;
  shared_->wake.notify_all();
}

void WorkerPool::submit(Job job) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->jobs.push_back(std::move(job));
    // Every queued job needs a waiting worker of its own; otherwise one more is started.
    if (shared_->jobs.size() <= shared_->idle) {
      shared_->wake.notify_one();
      return;
    }
  }
  spawn_task(name_, [shared = shared_, idle_limit = idle_limit_](std::stop_token stop) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
      if (shared->jobs.empty()) {
        ++shared->idle;
        shared->wake.wait_for(lock, stop, idle_limit, [&] { return !shared->jobs.empty() || shared->closed; });
        --shared->idle;
      }
      if (shared->jobs.empty() || stop.stop_requested()) return;
      Job next = std::move(shared->jobs.front());
      shared->jobs.pop_front();
      lock.unlock();
      next(stop);
      next = nullptr;  // what the job holds goes before the next wait
      lock.lock();
    }
  });
}

}  // namespace qorv_vantora
