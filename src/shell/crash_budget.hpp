#pragma once
// How often a window's page is brought back after its web process ended without being asked to (a
// crash, the memory limit, a kill from outside). Each such end loads the page again, until the third
// end within a minute: a page that keeps dying would only keep the machine busy, so from then on it
// stays down. The times are handed in, so the rule runs without a clock of its own.

#include <chrono>
#include <cstddef>
#include <vector>

namespace qorv_vantora::shell {

class CrashBudget {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kEnds = 3;
  static constexpr Clock::duration kWindow = std::chrono::minutes(1);

  // Counts an end at `now` (never earlier than the one before) and tells whether the page may be
  // loaded again. Once it says no, it says no for good.
  bool reload_after_end(Clock::time_point now);

 private:
  // The earlier ends that were followed by a reload and may still count.
  std::vector<Clock::time_point> recent_;
  bool spent_ = false;
};

}  // namespace qorv_vantora::shell
