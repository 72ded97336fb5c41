#include "core/task.hpp"

#include <pthread.h>

#include <thread>

namespace qorv_vantora {

TaskHandle spawn_task(const std::string& name, std::function<void(std::stop_token)> body) {
  std::stop_source source;
  std::thread thread([token = source.get_token(), body = std::move(body)] { body(token); });
  pthread_setname_np(thread.native_handle(), name.substr(0, 15).c_str());
  thread.detach();
  return TaskHandle(std::move(source));
}

}  // namespace qorv_vantora
