#include "shell/linux/single_instance.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "build_info.hpp"
#include "core/file_io.hpp"
#include "shell/linux/app_activation.hpp"
#include "shell/linux/xdg_dirs.hpp"

namespace qorv_vantora::linux_desktop {

namespace {

using namespace std::chrono_literals;

// How often a waiting launch looks whether the lock was let go, and how soon it asks again after an
// activation that failed at once (an agent that has not registered its name yet).
constexpr auto kLockLookInterval = 100ms;
constexpr auto kAskAgainAfter = 250ms;

[[noreturn]] void end_launch(const Status& asked) {
  if (asked) {
    std::fprintf(stderr, "qorv_vantora: already running for this user; this launch ends\n");
  } else {
    std::fprintf(stderr,
                 "qorv_vantora: already running for this user; this launch ends without reaching it: %s\n",
                 text_of(asked.error()).c_str());
  }
  std::exit(0);
}

// What a launch that found the lock taken came to: the lock, once its holder let it go, or the last
// answer to its asking (a success when the running agent answered).
struct Waited {
  std::optional<InstanceLock> lock;
  Status asked;
};

// Asks the running agent on a thread of its own, again and again until it answers, while this
// thread looks at the lock: an agent that quits or is stopped answers no call, and a call may wait
// for its whole time limit.
Result<Waited> wait_for_running_instance(const std::filesystem::path& file,
                                         std::chrono::milliseconds patience) {
  std::mutex m;
  std::condition_variable_any changed;
  Status asked = fail("no answer yet");
  bool answered = false;
  std::jthread asker([&](std::stop_token stop) {
    pthread_setname_np(pthread_self(), "qv-launch-wait");
    const LaunchIds ids = launch_ids_from_environment();
    while (!stop.stop_requested()) {
      Status result = activate_running_instance(build_info::kIdentifier, ids, stop);
      std::unique_lock lock(m);
      if (stop.stop_requested()) return;  // the answer to a call cut short says nothing
      answered = result.has_value();
      asked = std::move(result);
      changed.notify_all();
      if (answered) return;
      changed.wait_for(lock, stop, kAskAgainAfter, [] { return false; });
    }
  });

  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    auto taken = try_lock_instance(file);
    if (!taken) return std::unexpected(taken.error());
    std::unique_lock lock(m);
    if (*taken || answered || std::chrono::steady_clock::now() >= deadline) {
      asker.request_stop();
      return Waited{.lock = std::move(*taken), .asked = asked};
    }
    changed.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + kLockLookInterval),
                       [&] { return answered; });
  }
}

}  // namespace

Result<std::filesystem::path> instance_lock_file() {
  auto data = xdg::data_home();
  if (!data) return std::unexpected(data.error());
  const auto folder = *data / build_info::kIdentifier;
  // The state file's folder: its history names the user's files.
  if (auto made = file_io::make_private_dirs(folder, "data folder"); !made)
    return std::unexpected(made.error());
  return folder / "instance.lock";
}

Result<std::optional<InstanceLock>> try_lock_instance(const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return file_io::os_fail(errno, "cannot open the instance lock " + file.string());
  // flock, not fcntl locks: it belongs to this open file, so it is neither shared with nor lost by
  // other descriptors of the same file in this process.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::nullopt;
    return file_io::os_fail(errno, "cannot lock the instance lock " + file.string());
  }
  return InstanceLock(std::move(fd));
}

Status ensure_single_instance(std::chrono::milliseconds patience) {
  const auto guard_failed = [](const Error& why) {
    return fail("cannot make sure that no other instance runs: " + why.message(), why.cause());
  };
  auto file = instance_lock_file();
  if (!file) return guard_failed(file.error());
  auto lock = try_lock_instance(*file);
  if (!lock) return guard_failed(lock.error());
  if (!*lock) {
    auto waited = wait_for_running_instance(*file, patience);
    if (!waited) return guard_failed(waited.error());
    if (!waited->lock) end_launch(waited->asked);
    *lock = std::move(waited->lock);
  }
  // Held until the process ends.
  static InstanceLock held(std::move(**lock));
  return {};
}

}  // namespace qorv_vantora::linux_desktop
