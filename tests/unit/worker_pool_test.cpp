#include "core/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/task.hpp"

namespace qorv_vantora {
namespace {

using namespace std::chrono_literals;

// The states ("R", "S", ...) of this process's threads named `name`.
std::string thread_states(std::string_view name) {
  std::string states;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm, stat;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    std::getline(std::ifstream(task.path() / "stat"), stat);
    const size_t end_of_comm = stat.rfind(')');
    if (comm == name && end_of_comm != std::string::npos && end_of_comm + 2 < stat.size()) {
      states += stat[end_of_comm + 2];
    }
  }
  return states;
}

size_t threads_named(std::string_view name) {
  return thread_states(name).size();
}

bool wait_until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Jobs that each wait, without a time limit of their own, until all of them are running or their
// worker is stopped.
class Rendezvous {
 public:
  explicit Rendezvous(size_t expected) : expected_(expected) {}
  // True when all arrived; false when the stop came first.
  bool arrive_and_wait(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    return changed_.wait(lock, stop, [&] { return arrived_ >= expected_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  size_t arrived_ = 0;
  const size_t expected_;
};

TEST(WorkerPool, EveryJobStartsAtOnceThoughTheOthersAreBlocked) {
  WorkerPool pool("qv-wp-start");
  constexpr size_t kJobs = 12;
  Rendezvous all(kJobs);
  std::promise<void> done[kJobs];
  for (auto& d : done) {
    pool.submit([&all, &d](std::stop_token stop) {
      if (all.arrive_and_wait(stop)) d.set_value();
    });
  }
  // No job can end before the last one started.
  const auto limit = std::chrono::steady_clock::now() + 60s;
  for (auto& d : done) EXPECT_EQ(d.get_future().wait_until(limit), std::future_status::ready);
  EXPECT_TRUE(stop_all_tasks(60s));  // ends any job still waiting
}

TEST(WorkerPool, IdleWorkersTakeTheNextJobsAndEndAfterTheirIdleLimit) {
  {
    WorkerPool pool("qv-wp-reuse");
    for (int i = 0; i < 20; ++i) {
      std::promise<void> ran;
      pool.submit([&ran](std::stop_token) { ran.set_value(); });
      ran.get_future().wait();
      // Every worker asleep, which is nearly always back waiting for a job.
      ASSERT_TRUE(wait_until([] { return thread_states("qv-wp-reuse").find_first_not_of('S') == std::string::npos; }));
    }
    // One worker took every job; a loaded machine may rarely catch it asleep on its way back.
    EXPECT_LE(threads_named("qv-wp-reuse"), 2u);
  }
  // Released, the pool's idle workers end.
  EXPECT_TRUE(wait_until([] { return threads_named("qv-wp-reuse") == 0; }));

  WorkerPool pool("qv-wp-idle", 50ms);
  for (int round = 0; round < 2; ++round) {
    std::promise<void> ran;
    pool.submit([&ran](std::stop_token) { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(wait_until([] { return threads_named("qv-wp-idle") == 0; }));
  }
}

// What a job holds goes with the job: at its end, or, for jobs cut short, at the stop.
TEST(WorkerPool, AStopEndsTheWorkersAndReleasesWhatTheirJobsHeld) {
  WorkerPool pool("qv-wp-stop");
  constexpr size_t kJobs = 4;
  Rendezvous never(kJobs + 1);
  std::vector<std::weak_ptr<int>> held;
  std::atomic<int> stopped = 0;
  for (size_t i = 0; i < kJobs; ++i) {
    auto captured = std::make_shared<int>(0);
    held.push_back(captured);
    pool.submit([&never, &stopped, captured = std::move(captured)](std::stop_token stop) {
      if (!never.arrive_and_wait(stop)) ++stopped;
    });
  }
  auto finished = std::make_shared<int>(0);
  const std::weak_ptr<int> finished_held = finished;
  std::promise<void> quick;
  pool.submit([&quick, finished = std::move(finished)](std::stop_token) { quick.set_value(); });
  quick.get_future().wait();
  EXPECT_TRUE(wait_until([&] { return finished_held.expired(); }));  // while its worker lives on

  EXPECT_TRUE(wait_until([&] { return threads_named("qv-wp-stop") == kJobs + 1; }));
  ASSERT_TRUE(stop_all_tasks(60s));
  EXPECT_EQ(stopped, static_cast<int>(kJobs));
  for (const auto& h : held) EXPECT_TRUE(h.expired());
  EXPECT_TRUE(wait_until([] { return threads_named("qv-wp-stop") == 0; }));
}

}  // namespace
}  // namespace qorv_vantora
