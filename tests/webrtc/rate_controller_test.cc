// The send rate controller and the shape of the video at a rate.
#include "webrtc/rate_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace talvor {
namespace vexa {
namespace test {
namespace {

using webrtc::ArrivedRate;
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
    // A queue counts once it shows in every report of the window; loss at
    // once.
    const bool lossy = c.bad.loss >= RateController::kLossHigh;
    for (int report = 1; !lossy && report < RateController::kRttWindow; ++report) {
      EXPECT_EQ(rate.Update(c.bad), 2000) << c.name;
    }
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

TEST(RateControllerTest, AReportBehindABurstOfPacketsIsNotAQueue) {
  // Every other report comes back behind a picture's burst of packets.
  RateController rate(2000);
  for (int report = 0; report < 30; ++report) {
    EXPECT_EQ(rate.Update(Clean(report % 2 == 0 ? 20 : 400)), 2000) << report;
  }
}

TEST(RateControllerTest, OnlyAQueueBeyondOnePicturesPassageCounts) {
  struct Case {
    const char* name;
    double rtt_ms;
    double picture_kbit;
    bool backs_off;
  };
  // 1000 kbit/s arrive: a 300 kbit picture takes 300 ms through the link.
  const Case cases[] = {
      {"the picture's own passage", 20 + 300, 300, false},
      {"a queue beyond it", 20 + 300 + 2 * RateController::kQueueingHighMs, 300, true},
      {"small pictures: the queue is the queue", 20 + 2 * RateController::kQueueingHighMs, 5, true},
      {"picture size unknown", 20 + 300, 0, true},
  };
  for (const Case& c : cases) {
    RateController rate(2000);
    rate.Update(Clean());
    int target = 2000;
    for (int report = 0; report < RateController::kRttWindow; ++report) {
      target = rate.Update({0, c.rtt_ms, 0, 1000, c.picture_kbit});
    }
    EXPECT_EQ(target < 2000, c.backs_off) << c.name << ": " << target;
  }
}

TEST(RateControllerTest, NoNewReportNeitherClimbsNorBacksOff) {
  RateController rate(2000);
  rate.Update({0, 20, 0.3});
  const int lowered = rate.target_kbps();
  for (int report = 0; report < 10; ++report) EXPECT_EQ(rate.Update({0, -1, -1, -1}), lowered) << report;
  EXPECT_EQ(rate.Update({1000, -1, -1, -1}), 1000);  // the ceiling still holds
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

// A link with a drop-tail queue (like tc's tbf) in steps of one report: the
// share sends at its target, the link carries up to its rate, the rest
// waits in the queue, and what does not fit the queue is lost. Each report
// describes the step before it, as a receiver report arrives after the
// second it covers: the round-trip time shows the queue late.
class ShapedLink {
 public:
  ShapedLink(double base_rtt_ms, double queue_ms) : base_rtt_ms_(base_rtt_ms), queue_ms_(queue_ms) {}

  // One second of sending at `send_kbps` over a link of `link_kbps`;
  // returns the report about the second before.
  RateController::Report Step(double send_kbps, double link_kbps) {
    const RateController::Report late = last_;
    const double offered = queue_kbit_ + send_kbps;
    const double carried = std::min(offered, link_kbps);
    queue_kbit_ = offered - carried;
    const double limit = link_kbps * queue_ms_ / 1000;
    const double dropped = std::max(queue_kbit_ - limit, 0.0);
    queue_kbit_ -= dropped;
    queue_delay_ms_ = queue_kbit_ / link_kbps * 1000;
    last_ = {0, base_rtt_ms_ + queue_delay_ms_, send_kbps > 0 ? dropped / send_kbps : 0, carried};
    return late;
  }
  double queue_delay_ms() const { return queue_delay_ms_; }

 private:
  double base_rtt_ms_;
  double queue_ms_;
  double queue_kbit_ = 0;
  double queue_delay_ms_ = 0;
  RateController::Report last_{0, -1, -1, -1};
};

TEST(RateControllerTest, OnANarrowLinkTheRateSettlesNearTheLinksRateWithAShortQueue) {
  struct Case {
    const char* name;
    double queue_ms;   // the link's queue: long (delay shows) or short (loss shows)
    bool arrived_known;
  };
  const Case cases[] = {
      {"a long queue that drains late", 400, true},
      {"a short queue that overflows", 60, true},
      {"no receiver reports: steps down by a share", 400, false},
  };
  for (const Case& c : cases) {
    RateController rate(2000);
    ShapedLink link(20, c.queue_ms);
    std::vector<double> delays;
    double lowest = 2000, highest = 0, sum = 0;
    for (int second = 0; second < 70; ++second) {
      RateController::Report report = link.Step(rate.target_kbps(), 1000);
      if (!c.arrived_known) report.arrived_kbps = -1;
      rate.Update(report);
      if (second < 10) continue;  // the first backing off, and its queue draining
      delays.push_back(link.queue_delay_ms());
      lowest = std::min<double>(lowest, rate.target_kbps());
      highest = std::max<double>(highest, rate.target_kbps());
      sum += rate.target_kbps();
    }
    std::sort(delays.begin(), delays.end());
    EXPECT_LE(delays[delays.size() / 2], 150) << c.name;
    EXPECT_LE(delays.back(), c.queue_ms) << c.name;
    if (c.arrived_known) {
      // Never far below the link, and on the link's rate on average.
      EXPECT_GE(lowest, 650) << c.name;
      EXPECT_LE(highest, 1200) << c.name;
      EXPECT_GE(sum / delays.size(), 850) << c.name;
    }
  }
}

TEST(RateControllerTest, ALinkThatWidensAgainIsUsedAgain) {
  RateController rate(2000);
  ShapedLink link(20, 400);
  for (int second = 0; second < 40; ++second) rate.Update(link.Step(rate.target_kbps(), 1000));
  ASSERT_LE(rate.target_kbps(), 1200);
  int seconds = 0;
  while (rate.target_kbps() < 2000 && seconds < 60) {
    rate.Update(link.Step(rate.target_kbps(), 10000));
    ++seconds;
  }
  // The slow probe near the old link's rate, then the usual climb.
  EXPECT_LE(seconds, 25);
  EXPECT_EQ(rate.target_kbps(), 2000);
}

TEST(ArrivedRateTest, PacketsThatArrivedOverTheReportsOwnSpan) {
  constexpr uint32_t kSecond = 65536;
  auto sample = [](uint32_t seq, int64_t lost, uint32_t lsr, uint32_t dlsr, uint64_t packets) {
    return ArrivedRate::Sample{true, seq, lost, lsr, dlsr, packets * 1000, packets};  // 1000-byte packets
  };
  struct Case {
    const char* name;
    ArrivedRate::Sample first, second;
    double kbps;  // -1: not known
  };
  const Case cases[] = {
      {"100 packets in a second", sample(1000, 0, 5 * kSecond, 0, 1000), sample(1100, 0, 6 * kSecond, 0, 1100), 800},
      {"lost ones do not count", sample(1000, 5, 5 * kSecond, 0, 1000), sample(1100, 30, 6 * kSecond, 0, 1100), 600},
      {"the same sender report, later", sample(1000, 0, 5 * kSecond, kSecond / 4, 1000),
       sample(1100, 0, 5 * kSecond, kSecond * 9 / 4, 1100), 400},
      {"the report clock wraps", sample(1000, 0, 0u - kSecond / 2, 0, 1000),
       sample(1100, 0, kSecond / 2, 0, 1100), 800},
      {"too close: kept for the next", sample(1000, 0, 5 * kSecond, 0, 1000),
       sample(1010, 0, 5 * kSecond + kSecond / 10, 0, 1010), -1},
      {"the clock went back", sample(1000, 0, 5 * kSecond, 0, 1000), sample(1100, 0, 4 * kSecond, 0, 1100), -1},
      {"a sequence that went back", sample(1000, 0, 5 * kSecond, 0, 1000), sample(900, 0, 6 * kSecond, 0, 1100), -1},
      {"no report yet", ArrivedRate::Sample{}, sample(1100, 0, 6 * kSecond, 0, 1100), -1},
      {"no sender report answered yet", sample(1000, 0, 0, 0, 1000), sample(1100, 0, 0, kSecond, 1100), -1},
      {"duplicates: never more than sequenced", sample(1000, 10, 5 * kSecond, 0, 1000),
       sample(1100, 0, 6 * kSecond, 0, 1100), 800},
  };
  for (const Case& c : cases) {
    ArrivedRate arrived;
    EXPECT_EQ(arrived.Update(c.first), -1) << c.name;
    EXPECT_NEAR(arrived.Update(c.second), c.kbps, 1e-6) << c.name;
  }
  // A sample too close is not lost: the next one counts from the anchor.
  ArrivedRate arrived;
  arrived.Update(sample(1000, 0, 5 * kSecond, 0, 1000));
  EXPECT_EQ(arrived.Update(sample(1010, 0, 5 * kSecond + kSecond / 10, 0, 1010)), -1);
  EXPECT_NEAR(arrived.Update(sample(1200, 0, 7 * kSecond, 0, 1200)), 800, 1e-6);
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
