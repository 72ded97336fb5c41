/*
 * Checks when a CrashBudget still grants a reload after an end. Each case feeds a fresh budget its
 * end times in order and compares the answers with the expected row.
 */
#include "shell/crash_budget.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qorv_vantora::shell {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

TEST(CrashBudget, TheThirdEndWithinAMinuteStopsTheReloadsForGood) {
  const struct {
    const char* name;
    std::vector<milliseconds> ends;  // after the start
    // One answer per entry in ends. Exactly 60 s between the first and third end still counts as
    // within the minute, 60'001 ms does not. The fourth end at 61 s is refused because the second,
    // at 30 s, is only 31 s back.
    std::vector<bool> reloads;
  } cases[] = {
      {"one end", {5s}, {true}},
      {"two ends in a second", {0s, 1s}, {true, true}},
      {"three at once", {0s, 0s, 0s}, {true, true, false}},
      {"third within the minute", {0s, 30s, 59'999ms}, {true, true, false}},
      {"third a minute after the first", {0s, 30s, 60s}, {true, true, false}},
      {"third just past the minute", {0s, 30s, 60'001ms}, {true, true, true}},
      {"fourth within a minute of the second", {0s, 30s, 60'001ms, 61s}, {true, true, true, false}},
      {"ends spread out never run out",
       {0s, 40s, 80s, 120s, 160s, 200s},
       {true, true, true, true, true, true}},
      {"spent for good", {0s, 1s, 2s, 1h}, {true, true, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CrashBudget budget;
    const CrashBudget::Clock::time_point start{1h};
    std::vector<bool> reloads;
    for (const auto end : c.ends) reloads.push_back(budget.reload_after_end(start + end));
    EXPECT_EQ(reloads, c.reloads);
  }
}

}  // namespace
}  // namespace qorv_vantora::shell
