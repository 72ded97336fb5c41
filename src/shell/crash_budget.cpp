/*
 * Refuses further reloads once recent ends reach the limit.
 */
#include "shell/crash_budget.hpp"

namespace qorv_vantora::shell {

bool CrashBudget::reload_after_end(Clock::time_point now) {
  if (spent_) return false;
  std::erase_if(recent_, [now](Clock::time_point end) { return now - end > kWindow; });
  // Ends at 0, 30 and 60 s: two are still kept, this one makes three.
  if (recent_.size() + 1 >= kEnds) {
    spent_ = true;
    return false;
  }
  recent_.push_back(now);
  return true;
}

}  // namespace qorv_vantora::shell
