// The encoder thread: the newest picture is coded, a still screen is let be
// once it is sharp, a key frame comes on request, and a short budget costs
// pictures (detail) or size (motion).
#include "webrtc/screen_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/wait_bound.h"
#include "text_pattern.h"

namespace talvor {
namespace vexa {
namespace test {
namespace {

using webrtc::Content;
using webrtc::ScreenEncoder;

struct CodedFrame {
  size_t bytes;
  bool key_frame;
  int width;
  int height;
};

// An encoder and what it handed on.
class Recorder {
 public:
  explicit Recorder(ScreenEncoder::Settings settings, std::function<double()> send_wait_ms = nullptr)
      : encoder_(settings,
                 [this](const ScreenEncoder::Coded& coded) {
                   std::lock_guard<std::mutex> lock(mutex_);
                   frames_.push_back({coded.data.size(), coded.key_frame, coded.width, coded.height});
                   changed_.notify_all();
                 },
                 [this](const std::string& reason) {
                   std::lock_guard<std::mutex> lock(mutex_);
                   failure_ = reason;
                 },
                 std::move(send_wait_ms)) {}

  ScreenEncoder& encoder() { return encoder_; }

  // Feeds `next(n)` at 30 pictures a second (the capture's clock) until
  // `done` holds for the frames coded so far; false after the wait bound.
  bool FeedUntil(const std::function<VexaVideoFrame(int)>& next,
                 const std::function<bool(const std::vector<CodedFrame>&)>& done) {
    return TickUntil([&](int n) { encoder_.Push(media::ViewOf(next(n))); }, done);
  }
  // As FeedUntil, with the newest picture pushed again as unchanged.
  bool RepeatUntil(const std::function<bool(const std::vector<CodedFrame>&)>& done) {
    return TickUntil([&](int) { EXPECT_TRUE(encoder_.PushUnchanged()); }, done);
  }

  std::vector<CodedFrame> frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

 private:
  bool TickUntil(const std::function<void(int)>& push,
                 const std::function<bool(const std::vector<CodedFrame>&)>& done) {
    const auto limit = std::chrono::steady_clock::now() + kWaitBound;
    auto tick = std::chrono::steady_clock::now();
    for (int n = 0; std::chrono::steady_clock::now() < limit; ++n) {
      push(n);
      tick += std::chrono::milliseconds(33);
      std::unique_lock<std::mutex> lock(mutex_);
      if (changed_.wait_until(lock, tick, [&] { return done(frames_); }) || done(frames_)) return true;
      EXPECT_EQ(failure_, "");
    }
    return false;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<CodedFrame> frames_;
  std::string failure_;
  ScreenEncoder encoder_;  // last: stopped first
};

TEST(ScreenEncoderTest, AStillScreenIsLetBeOnceSharpAndAChangeIsCodedAtOnce) {
  Recorder recorder(ScreenEncoder::Settings{});
  pattern::TextPatternWriter writer(320, 180);
  const auto still = [&](int) { return writer.Fill(5); };
  ASSERT_TRUE(recorder.FeedUntil(still, [](const std::vector<CodedFrame>& f) { return !f.empty(); }));
  // The same picture over and over: the encoder stops coding it.
  ASSERT_TRUE(recorder.FeedUntil(still, [&](const std::vector<CodedFrame>&) {
    return recorder.encoder().TakeCounters().unchanged >= 10;
  }));
  const size_t coded = recorder.frames().size();
  ASSERT_TRUE(recorder.FeedUntil([&](int n) { return writer.Fill(static_cast<uint32_t>(6 + n)); },
                                 [&](const std::vector<CodedFrame>& f) { return f.size() > coded; }));
}

// A still screen handed on as "unchanged" (no copy, no comparison): let be
// once sharp, a sign of life still goes out, and a change is coded at once.
// Nothing to repeat before the first picture.
TEST(ScreenEncoderTest, UnchangedPicturesAreRepeatsOfTheNewest) {
  Recorder recorder(ScreenEncoder::Settings{});
  EXPECT_FALSE(recorder.encoder().PushUnchanged());
  pattern::TextPatternWriter writer(320, 180);
  ASSERT_TRUE(recorder.FeedUntil([&](int) { return writer.Fill(5); },
                                 [](const std::vector<CodedFrame>& f) { return !f.empty(); }));
  ASSERT_TRUE(recorder.RepeatUntil([&](const std::vector<CodedFrame>&) {
    return recorder.encoder().TakeCounters().unchanged >= 10;
  }));
  // One picture a second goes on while the screen is still.
  const size_t settled = recorder.frames().size();
  ASSERT_TRUE(recorder.RepeatUntil(
      [&](const std::vector<CodedFrame>& f) { return f.size() > settled; }));
  const size_t coded = recorder.frames().size();
  ASSERT_TRUE(recorder.FeedUntil([&](int n) { return writer.Fill(static_cast<uint32_t>(6 + n)); },
                                 [&](const std::vector<CodedFrame>& f) { return f.size() > coded; }));
}

TEST(ScreenEncoderTest, AKeyFrameComesWhenAsked) {
  Recorder recorder(ScreenEncoder::Settings{});
  pattern::TextPatternWriter writer(320, 180);
  const auto scrolling = [&](int n) { return writer.Fill(static_cast<uint32_t>(n)); };
  ASSERT_TRUE(recorder.FeedUntil(scrolling, [](const std::vector<CodedFrame>& f) { return f.size() >= 3; }));
  const size_t before = recorder.frames().size();
  for (size_t i = 1; i < before; ++i) EXPECT_FALSE(recorder.frames()[i].key_frame);
  recorder.encoder().RequestKeyFrame();
  ASSERT_TRUE(recorder.FeedUntil(scrolling, [&](const std::vector<CodedFrame>& f) {
    for (size_t i = before; i < f.size(); ++i) {
      if (f[i].key_frame) return true;
    }
    return false;
  }));
}

// While a picture would wait in the pacer longer than a picture interval,
// nothing is coded (a key frame asked for meanwhile included); once the
// pacer has room, the key frame comes.
TEST(ScreenEncoderTest, NothingIsCodedWhileThePacerIsBehindAndAKeyFrameAskedStaysOwed) {
  std::atomic<double> wait_ms{0};
  Recorder recorder(ScreenEncoder::Settings{}, [&] { return wait_ms.load(); });
  pattern::TextPatternWriter writer(320, 180);
  const auto scrolling = [&](int n) { return writer.Fill(static_cast<uint32_t>(n)); };
  ASSERT_TRUE(recorder.FeedUntil(scrolling, [](const std::vector<CodedFrame>& f) { return f.size() >= 2; }));
  wait_ms = 500;
  const size_t before = recorder.frames().size();
  recorder.encoder().RequestKeyFrame();
  ASSERT_TRUE(recorder.FeedUntil(scrolling, [&](const std::vector<CodedFrame>&) {
    return recorder.encoder().TakeCounters().held >= 10;
  }));
  // A picture coded before the wait was seen may have come in between.
  const size_t held_from = recorder.frames().size();
  EXPECT_LE(held_from, before + 1);
  ASSERT_TRUE(recorder.FeedUntil(scrolling, [&](const std::vector<CodedFrame>&) {
    return recorder.encoder().TakeCounters().held >= 20;
  }));
  EXPECT_EQ(recorder.frames().size(), held_from);
  wait_ms = 0;
  ASSERT_TRUE(recorder.FeedUntil(scrolling, [&](const std::vector<CodedFrame>& f) {
    for (size_t i = held_from; i < f.size(); ++i) {
      if (f[i].key_frame) return true;
    }
    return false;
  }));
}

TEST(ScreenEncoderTest, AShortBudgetCostsPicturesInDetailAndSizeInMotion) {
  struct Case {
    Content content;
    int fps, width, height;
  };
  for (const Case& c : {Case{Content::kDetail, 8, 640, 360}, Case{Content::kMotion, 30, 320, 180}}) {
    ScreenEncoder::Settings settings;
    settings.max_kbps = 2000;
    settings.content = c.content;
    Recorder recorder(settings);
    recorder.encoder().SetTargetKbps(500);
    pattern::TextPatternWriter writer(640, 360);
    ASSERT_TRUE(recorder.FeedUntil([&](int n) { return writer.Fill(static_cast<uint32_t>(n)); },
                                   [](const std::vector<CodedFrame>& f) { return f.size() >= 2; }));
    const ScreenEncoder::Counters counters = recorder.encoder().TakeCounters();
    EXPECT_EQ(counters.target_kbps, 500);
    EXPECT_EQ(counters.fps, c.fps);
    for (const CodedFrame& frame : recorder.frames()) {
      EXPECT_EQ(frame.width, c.width);
      EXPECT_EQ(frame.height, c.height);
    }
  }
}

// Text that scrolls 42 pixels a picture (as a terminal jumps a few lines a
// picture) moves further than VP8's motion search reaches, so each picture
// costs nearly as much as a key frame. Detail mode keeps the size and lets
// rate control drop pictures; motion mode keeps the pictures coming by
// sending them smaller, although the budget's arithmetic alone would keep
// the full size at this rate.
TEST(ScreenEncoderTest, ACostlyScrollCostsPicturesInDetailAndSizeInMotion) {
  constexpr int kJump = 7;  // pattern frames a picture: 7 x 6 pixels
  for (const Content content : {Content::kDetail, Content::kMotion}) {
    const bool motion = content == Content::kMotion;
    ScreenEncoder::Settings settings;
    settings.max_kbps = 300;
    settings.content = content;
    Recorder recorder(settings);
    pattern::TextPatternWriter writer(640, 360);
    uint32_t pushed = 0;
    auto next = [&](int) { return writer.Fill(kJump * pushed++); };
    // Settled: motion has coded 10 smaller pictures in a row; detail 3 pictures.
    ASSERT_TRUE(recorder.FeedUntil(next, [&](const std::vector<CodedFrame>& f) {
      if (!motion) return f.size() >= 3;
      return f.size() >= 10 &&
             std::all_of(f.end() - 10, f.end(), [](const CodedFrame& c) { return c.width < 640; });
    })) << (motion ? "motion" : "detail");
    const ScreenEncoder::Counters before = recorder.encoder().TakeCounters();
    const size_t coded_before = recorder.frames().size();
    const size_t wanted = coded_before + (motion ? 30 : 8);
    ASSERT_TRUE(
        recorder.FeedUntil(next, [&](const std::vector<CodedFrame>& f) { return f.size() >= wanted; }));
    const ScreenEncoder::Counters after = recorder.encoder().TakeCounters();
    const uint64_t coded = after.frames - before.frames;
    const uint64_t dropped = after.dropped - before.dropped;
    const CodedFrame last = recorder.frames().back();
    if (motion) {
      EXPECT_LT(last.width, 640);
      EXPECT_LE(dropped * 4, coded + dropped) << "motion drops at most a quarter of its pictures";
      // The scroll stops: the still picture goes back to the full size, a
      // step each time it is sharp, without waiting for windows of pictures
      // that a still screen does not send.
      EXPECT_TRUE(recorder.RepeatUntil([](const std::vector<CodedFrame>& f) { return f.back().width == 640; }));
    } else {
      EXPECT_EQ(last.width, 640);
      EXPECT_GT(dropped, coded) << "detail keeps the size and drops pictures";
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor
