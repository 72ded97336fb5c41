#pragma once
// An unbounded first-in-first-out queue: pushing never blocks (the file-system notifier's thread must
// never wait), and popping waits until an item arrives or the task is stopped.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

namespace qorv_vantora {

template <class T>
class StopQueue {
 public:
  void push(T item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    ready_.notify_one();
  }

  // The next item, or none once `stop` is requested.
  std::optional<T> pop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait(lock, stop, [&] { return !items_.empty(); })) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<T> items_;
};

// Sleeps for `duration` unless `stop` is requested first; false when stopped.
template <class Rep, class Period>
bool sleep_for(std::chrono::duration<Rep, Period> duration, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  cv.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace qorv_vantora
