// The send budget: the target rate holds over time, what a quiet spell saved
// is spent at once, and a picture may overdraw the budget only once.
#include "webrtc/send_budget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvor {
namespace vexa {
namespace test {
namespace {

using webrtc::SendBudget;

TEST(SendBudgetTest, PicturesGoWhileTheRatePaysForThem) {
  struct Step {
    int64_t now_ms;
    bool allowed;
    size_t bytes_coded;  // spent when allowed
  };
  struct Case {
    std::string name;
    int kbps;
    double depth_bits;
    std::vector<Step> steps;
  };
  // At 800 kbit/s, 100 ms pay for 80 kbit (10 kB).
  const std::vector<Case> cases = {
      {"pictures of the rate's size go one after another",
       800,
       0,
       {{0, true, 10000}, {100, true, 10000}, {200, true, 10000}, {300, true, 10000}}},
      {"a picture twice the size waits one interval",
       800,
       0,
       {{0, true, 20000}, {100, false, 0}, {200, true, 10000}, {300, true, 10000}}},
      {"with nothing saved a large picture is paid off before the next",
       800,
       0,
       {{0, true, 100000}, {100, false, 0}, {500, false, 0}, {900, false, 0}, {1000, true, 10000}}},
      {"what was saved lets the small pictures after a large one go at once",
       800,
       800000,
       {{0, true, 100000}, {100, true, 10000}, {200, true, 10000}, {300, true, 10000}}},
      {"a run of large pictures spends the savings, then the rate holds",
       800,
       200000,
       {{0, true, 30000}, {100, true, 30000}, {200, false, 0}, {300, false, 0}, {400, true, 30000}, {500, false, 0}}},
      {"a quiet spell saves no more than the depth",
       800,
       100000,
       {{0, true, 0}, {10000, true, 40000}, {10000, false, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendBudget budget;
    for (const Step& step : c.steps) {
      const bool allowed = budget.Allows(step.now_ms, c.kbps, c.depth_bits);
      EXPECT_EQ(allowed, step.allowed) << "at " << step.now_ms << " ms";
      if (allowed) budget.Spend(step.bytes_coded);
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor
