/*
 * Runs run::inner on a newly created pthread and passes its result back through a Job on the
 * caller's stack, turning a failed thread start or a failed build into one line of text.
 */
#include "app/context_thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <optional>

namespace qorv_vantora::app {

namespace {

struct Job {
  std::optional<shell::StoredFrontEnd> front_end;
  std::optional<Result<shell::AppContext>> result;
};

void* build(void* data) {
  auto* job = static_cast<Job*>(data);
  pthread_setname_np(pthread_self(), "qv-context");
  job->result = run::inner(std::move(*job->front_end));
  if (!*job->result)
    std::fprintf(stderr, "building the context failed: %s\n", job->result->error().message().c_str());
  return nullptr;
}

}  // namespace

std::expected<shell::AppContext, std::string> build_context(shell::StoredFrontEnd front_end) {
  Job job{std::move(front_end), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The pthread calls return their error number instead of setting errno, so rc carries the first
  // failure on to strerror.
  int rc = pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, build, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    return std::unexpected("unable to create thread with 8MiB stack: " + std::string(std::strerror(rc)));
  // The thread writes into job, which lives in this frame, so the join must come before the result
  // is read or the function returns.
  pthread_join(thread, nullptr);
  if (!*job.result) return std::unexpected(std::string("the generated context failed during creation"));
  return std::move(**job.result);
}

}  // namespace qorv_vantora::app
