// Motion mode's picture size from the encoder's drops and quantizer.
#include "webrtc/motion_scaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace talvor {
namespace vexa {
namespace test {
namespace {

using webrtc::MotionScaler;

// A window of pictures offered at `step`: `dropped` of them dropped, the
// rest coded at `quantizer`.
void Window(MotionScaler* scaler, int step, int dropped, int quantizer) {
  for (int n = 0; n < MotionScaler::kWindow; ++n) scaler->Offered(step, n >= dropped, quantizer);
}

struct Cost {
  int dropped;
  int quantizer;
};
// `windows` windows at the step the scaler allows (at least the budget's
// `budget_step`), each with the drops and quantizer that `cost(step)`
// gives; returns the step of the last one.
struct Phase {
  int windows;
  int budget_step;
  Cost (*cost)(int step);
};
int RunPhases(MotionScaler* scaler, const std::vector<Phase>& phases) {
  int step = 0;
  for (const Phase& phase : phases) {
    for (int w = 0; w < phase.windows; ++w) {
      step = std::max(scaler->min_step(), phase.budget_step);
      const Cost c = phase.cost(step);
      Window(scaler, step, c.dropped, c.quantizer);
    }
  }
  return std::max(scaler->min_step(), phases.back().budget_step);
}

// A fast scroll: most pictures dropped above half size (step 3).
Cost Scroll(int step) { return step < 3 ? Cost{10, 56} : Cost{0, 50}; }
// The scroll has stopped: every picture coded, sharp.
Cost Still(int) { return Cost{0, 10}; }

TEST(MotionScalerTest, TheSizeFollowsWhatThePicturesCost) {
  constexpr int kQuiet = MotionScaler::kQuietWindows;
  struct Case {
    std::string name;
    std::vector<Phase> phases;
    int step;  // where the size ends
  };
  const Case cases[] = {
      {"a costly scroll steps down to the size that fits", {{8, 0, Scroll}}, 3},
      {"a few drops keep the size", {{8, 0, [](int) { return Cost{MotionScaler::kMostDropped, 50}; }}}, 0},
      {"coarse pictures without drops do not step up", {{8 + 2 * kQuiet, 0, Scroll}}, 3},
      {"sharp pictures step back up a step each quiet time", {{8, 0, Scroll}, {2 * kQuiet, 0, Still}}, 1},
      {"and up to the full size", {{8, 0, Scroll}, {3 * kQuiet, 0, Still}}, 0},
      {"the budget's step holds", {{6, 4, Still}}, 4},
      {"never past the smallest size", {{12, 0, [](int) { return Cost{15, 63}; }}}, 5},
  };
  for (const Case& c : cases) {
    MotionScaler scaler(5);
    EXPECT_EQ(RunPhases(&scaler, c.phases), c.step) << c.name;
  }
}

TEST(MotionScalerTest, AStillScreenStepsUpAtOnce) {
  MotionScaler scaler(5);
  RunPhases(&scaler, {{8, 0, Scroll}});
  ASSERT_EQ(scaler.min_step(), 3);
  for (int expected = 2; expected >= 0; --expected) {
    EXPECT_TRUE(scaler.StepUpWhenStill());
    EXPECT_EQ(scaler.min_step(), expected);
  }
  EXPECT_FALSE(scaler.StepUpWhenStill()) << "at the full size already";
}

// A step up that brings drops back is tried again only after twice the
// quiet time: a size change costs a key frame, so the size does not swing
// to and fro every few seconds on content that is just too costly.
TEST(MotionScalerTest, AFailedStepUpWaitsLongerBeforeTheNextTry) {
  MotionScaler scaler(5);
  // Step 1 fits with room to spare, step 0 drops most pictures.
  auto cost = [](int step) { return step == 0 ? Cost{10, 60} : Cost{0, 20}; };
  std::vector<int> steps;
  for (int w = 0; w < 1 + 3 * MotionScaler::kQuietWindows + 2; ++w) {
    const int step = scaler.min_step();
    steps.push_back(step);
    const Cost c = cost(step);
    Window(&scaler, step, c.dropped, c.quantizer);
  }
  // Window 0 at full size drops: down. After kQuietWindows quiet windows at
  // step 1: up (one window at step 0), down again; now twice as long.
  std::vector<int> ups;
  for (size_t w = 1; w < steps.size(); ++w) {
    if (steps[w] < steps[w - 1]) ups.push_back(static_cast<int>(w));
  }
  EXPECT_EQ(ups[0], 1 + MotionScaler::kQuietWindows);
  ASSERT_GE(ups.size(), 2u);
  EXPECT_GE(ups[1] - ups[0], 2 * MotionScaler::kQuietWindows);
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor
