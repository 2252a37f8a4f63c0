// The send rate controller and the shape of the video at a rate.
#include "webrtc/rate_controller.h"

#include <gtest/gtest.h>

#include <vector>

namespace talvor {
namespace vexa {
namespace test {
namespace {

using webrtc::Content;
using webrtc::RateController;
using webrtc::SendShape;
using webrtc::ShapeFor;

RateController::Report Clean(double rtt_ms = 20) { return {0, rtt_ms, 0}; }

TEST(RateControllerTest, LossOrAGrowingQueueLowersTheRateAndItClimbsBackWhenTheyEnd) {
  struct Case {
    const char* name;
    RateController::Report bad;
  };
  for (const Case& c : {Case{"loss", {0, 20, 0.2}}, Case{"queueing", {0, 20 + 250, 0}},
                        Case{"loss and queueing", {0, 400, 0.5}}}) {
    RateController rate(2000);
    EXPECT_EQ(rate.Update(Clean()), 2000) << c.name;
    int previous = rate.target_kbps();
    for (int report = 0; report < 3; ++report) {
      const int now = rate.Update(c.bad);
      EXPECT_LT(now, previous) << c.name << ", report " << report;
      previous = now;
    }
    // Holds while the queue drains, then climbs back to the rate asked for
    // and no further.
    EXPECT_EQ(rate.Update(Clean()), previous) << c.name;
    int reports = 0;
    while (rate.target_kbps() < 2000 && reports < 60) {
      const int before = rate.target_kbps();
      rate.Update(Clean());
      EXPECT_GE(rate.target_kbps(), before) << c.name;
      ++reports;
    }
    EXPECT_EQ(rate.target_kbps(), 2000) << c.name;
    EXPECT_EQ(rate.Update(Clean()), 2000) << c.name;
  }
}

TEST(RateControllerTest, FromHalfTheRateBackWithinFifteenReports) {
  RateController rate(2000);
  while (rate.target_kbps() > 1000) rate.Update({0, 20, 0.3});
  int reports = 0;
  while (rate.target_kbps() < 2000 && reports < 100) {
    rate.Update(Clean());
    ++reports;
  }
  EXPECT_LE(reports, 15);
}

TEST(RateControllerTest, NeverAboveTheServersEstimateNorBelowTheFloor) {
  RateController rate(2000);
  EXPECT_EQ(rate.Update({800, 20, 0}), 800);
  EXPECT_EQ(rate.Update({800, 20, 0}), 800);
  EXPECT_EQ(rate.Update({0, 20, 0}), 800 * 108 / 100);  // the estimate gone: climbs from there
  for (int report = 0; report < 100; ++report) rate.Update({0, 20, 0.9});
  EXPECT_EQ(rate.target_kbps(), rate.min_kbps());
  EXPECT_GT(rate.min_kbps(), 0);
}

TEST(RateControllerTest, ALongerPathIsNotTakenForAQueueForever) {
  RateController rate(2000);
  rate.Update(Clean(20));
  // The path's own delay grows to 120 ms and stays: after some decreases
  // the controller learns it and climbs again.
  int reports = 0;
  while (reports < 400 && !(rate.Update(Clean(120)) == 2000 && reports > 5)) ++reports;
  EXPECT_LT(reports, 400);
}

TEST(SendShapeTest, DetailKeepsTheSizeAndMotionKeepsThePictureRate) {
  struct Case {
    Content content;
    int target_kbps;
    int previous_step;
    int fps, width, height;
  };
  const Case cases[] = {
      {Content::kDetail, 2000, 0, 30, 1920, 1080},
      {Content::kDetail, 1000, 0, 15, 1920, 1080},
      {Content::kDetail, 100, 0, 5, 1920, 1080},  // never below the floor
      {Content::kMotion, 2000, 0, 30, 1920, 1080},
      {Content::kMotion, 1000, 0, 30, 1280, 720},   // area 4/9 <= 1/2
      {Content::kMotion, 300, 0, 30, 640, 360},
      {Content::kMotion, 1200, 0, 30, 1440, 810},   // area 9/16 <= 0.6
      {Content::kMotion, 1200, 2, 30, 1280, 720},   // up a step only with a fifth to spare
      {Content::kMotion, 2000, 2, 30, 1920, 1080},  // the whole budget: full size
  };
  for (const Case& c : cases) {
    const SendShape shape = ShapeFor(c.content, 1920, 1080, 30, 2000, c.target_kbps, c.previous_step);
    EXPECT_EQ(shape.fps, c.fps) << c.target_kbps;
    EXPECT_EQ(shape.width, c.width) << c.target_kbps;
    EXPECT_EQ(shape.height, c.height) << c.target_kbps;
  }
  // A budget too small for the size even at the rate asked for.
  const SendShape small = ShapeFor(Content::kMotion, 3840, 2160, 60, 2000, 2000, 0);
  EXPECT_LT(small.width, 3840);
  EXPECT_EQ(small.width % 2, 0);
  EXPECT_EQ(small.height % 2, 0);
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor
