/*
 * Runs each background task on its own detached thread and lets shutdown stop them together.
 * Starting a task files its stop source in a shared registry, and its thread removes that entry
 * once the body returns. Quitting requests every filed stop, waits a limited time for the registry
 * to empty, then flushes and exits.
 */
#include "core/task.hpp"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "core/log_targets.hpp"

namespace qorv_vantora {
namespace {

// The running tasks. Never destroyed: a task still running while the process ends must find it.
struct Registry {
  std::mutex mutex;
  std::condition_variable ended;
  std::list<std::stop_source> running;
};

Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

}  // namespace

TaskHandle spawn_task(const std::string& name, std::function<void(std::stop_token)> body) {
  Registry& r = registry();
  std::stop_source source;
  std::list<std::stop_source>::iterator entry;
  {
    std::lock_guard lock(r.mutex);
    // Filed before the thread starts, so stop_all_tasks cannot miss it; a list iterator stays
    // valid while other tasks come and go.
    entry = r.running.insert(r.running.end(), source);
  }
  const auto forget = [&r, entry] {
    std::lock_guard lock(r.mutex);
    r.running.erase(entry);
    r.ended.notify_all();
  };
  std::thread thread;
  try {
    thread = std::thread([forget, token = source.get_token(), body = std::move(body)] {
      body(token);
      forget();
    });
  } catch (...) {
    forget();  // never started: nothing to wait for
    throw;
  }
  // Linux limits thread names to 15 characters plus the terminator; the handle is usable only
  // until detach.
  pthread_setname_np(thread.native_handle(), name.substr(0, 15).c_str());
  thread.detach();
  return TaskHandle(std::move(source));
}

bool stop_all_tasks(std::chrono::milliseconds limit) {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  for (auto& task : r.running) task.request_stop();
  // Waiting releases the mutex, which ending tasks need to remove themselves.
  return r.ended.wait_for(lock, limit, [&] { return r.running.empty(); });
}

void quit_process(int code) {
  if (!stop_all_tasks(kQuitGrace)) {
    log::logger<log_target::kTask>()->warn("quitting while a background task is still running");
  }
  // _Exit skips destructors and stdio flushing, so buffered output must go out first.
  log::flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace qorv_vantora
