// Screen capture through the frame path: frames, their content and order,
// and when they stop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/block_pattern.h"
#include "engine_test_support.h"
#include "talvor_rtc_wrapper/vexa_rtc_engine.h"
#include "talvor_rtc_wrapper/vexa_test_pattern.h"

namespace talvor {
namespace vexa {
namespace test {
namespace {

using namespace ::talvor::vexa::rtc;

// Long enough for a thread that should have stopped to show that it did not.
constexpr std::chrono::milliseconds kQuietPeriod{40};

class ScreenCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetJsonParameterMode(JsonParameterMode::kNone);
    engine_ = std::make_unique<VexaRtcEngine>(nullptr, EngineType::kScreenShare, nullptr);
    engine_->SetEventHandler(&events_);
    buffers_ = std::make_unique<VexaVideoFrameBufferManager>();
    engine_->raw_data()->observer_manager.Attach(buffers_.get());
  }
  void TearDown() override {
    engine_.reset();
    buffers_.reset();
  }

  void Enable(const VexaVideoFrameBufferConfig* config = nullptr) {
    ASSERT_EQ(engine_->raw_data()->observer_manager.buffer_manager(), buffers_.get());
    ASSERT_EQ(buffers_->EnableVideoFrameBuffer(
                  VexaVideoFrameBuffer(VexaVideoFrameType::kI420, &frames_, 0, 0), config),
              0);
  }
  int Call(ApiTypeEngine api, const char* params) {
    return engine_->CallApi(api, params, result_);
  }

  std::unique_ptr<VexaRtcEngine> engine_;
  std::unique_ptr<VexaVideoFrameBufferManager> buffers_;
  RecordingHandler events_;
  RecordingDelegate frames_;
  char result_[kVexaResultSize] = {};
};

// A run with a frame count: frames 0..n-1 in order, each with the test
// pattern, a matching stamp and the buffer's configuration, then "completed".
TEST_F(ScreenCaptureTest, RunWithFrameCountDeliversPatternFramesInOrder) {
  VexaVideoFrameBufferConfig config{};
  config.user_id = 7;
  std::strcpy(config.channel_id, "cfg");
  Enable(&config);
  const auto before = std::chrono::steady_clock::now().time_since_epoch();
  ASSERT_EQ(Call(ApiTypeEngine::kStartScreenCapture, R"({"width":64,"height":32,"fps":0,"frames":5})"), 0);
  EXPECT_STREQ(result_, "screen capture started 64x32 at 0 fps");
  const auto stopped = events_.WaitForNamed(kEventScreenCaptureStopped);
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(stopped[0].data),
            nlohmann::json::parse(R"({"frames":5,"reason":"completed"})"));
  const auto started = events_.Named(kEventScreenCaptureStarted);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(started[0].data),
            nlohmann::json::parse(R"({"source":"pattern","width":64,"height":32,"fps":0,"frames":5})"));
  // Started is queued before the run begins, so it comes first.
  const auto all = events_.events();
  EXPECT_EQ(all[0].name, kEventScreenCaptureStarted);

  const auto frames = frames_.frames();
  ASSERT_EQ(frames.size(), 5u);
  const int64_t after = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch()).count();
  for (uint32_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].number, i);
    EXPECT_TRUE(frames[i].pattern_ok) << frames[i].pattern_error;
    EXPECT_GE(frames[i].time_ns, std::chrono::duration_cast<std::chrono::nanoseconds>(before).count());
    EXPECT_LE(frames[i].time_ns, after);
    if (i > 0) {
      EXPECT_GE(frames[i].time_ns, frames[i - 1].time_ns);
    }
    EXPECT_EQ(frames[i].config.user_id, 7u);
    EXPECT_STREQ(frames[i].config.channel_id, "cfg");
    EXPECT_NE(frames[i].thread, std::this_thread::get_id());
  }
  ASSERT_EQ(Call(ApiTypeEngine::kStopScreenCapture, ""), 0);
  EXPECT_STREQ(result_, "screen capture was not running");
}

// Stop joins the capture thread: not one frame after it returns, also when
// the run is restarted or the engine or the buffer manager goes away.
TEST_F(ScreenCaptureTest, NoFrameAfterStopRestartOrTeardown) {
  enum class End { kStop, kRestart, kDestroyEngine, kDestroyBuffers, kDisable };
  for (End end : {End::kStop, End::kRestart, End::kDestroyEngine, End::kDestroyBuffers, End::kDisable}) {
    SCOPED_TRACE(static_cast<int>(end));
    TearDown();
    events_.Clear();
    RecordingDelegate frames;
    SetUp();
    ASSERT_EQ(buffers_->EnableVideoFrameBuffer(
                  VexaVideoFrameBuffer(VexaVideoFrameType::kI420, &frames, 0, 0), nullptr), 0);
    ASSERT_EQ(Call(ApiTypeEngine::kStartScreenCapture, R"([32,2,500])"), 0);
    ASSERT_TRUE(frames.WaitForFrames(3));
    switch (end) {
      case End::kStop:
        ASSERT_EQ(Call(ApiTypeEngine::kStopScreenCapture, ""), 0);
        break;
      case End::kRestart:
        ASSERT_EQ(Call(ApiTypeEngine::kStartScreenCapture, R"({"width":16,"height":2,"fps":1000,"frames":1})"), 0);
        break;
      case End::kDestroyEngine:
        engine_.reset();
        break;
      case End::kDestroyBuffers:
        buffers_.reset();
        EXPECT_EQ(engine_ ? engine_->raw_data()->observer_manager.buffer_manager() : nullptr, nullptr);
        break;
      case End::kDisable:
        ASSERT_EQ(buffers_->DisableVideoFrameBuffer(VexaVideoFrameType::kI420), 0);
        break;
    }
    const std::size_t count = frames.count();
    std::this_thread::sleep_for(kQuietPeriod);
    if (end == End::kRestart) {
      // The old run's frames end; the new run delivers its one frame 0.
      const auto stops = events_.WaitForNamed(kEventScreenCaptureStopped, 2);
      ASSERT_EQ(stops.size(), 2u);
      EXPECT_EQ(nlohmann::json::parse(stops[0].data)["reason"], "restarted");
      EXPECT_EQ(nlohmann::json::parse(stops[1].data)["reason"], "completed");
      const std::size_t old_run = nlohmann::json::parse(stops[0].data)["frames"];
      const auto all = frames.frames();
      ASSERT_EQ(all.size(), old_run + 1);
      for (std::size_t i = 0; i < old_run; ++i) EXPECT_EQ(all[i].number, i);
      EXPECT_EQ(all.back().number, 0u);
      continue;
    }
    EXPECT_EQ(frames.count(), count);
    for (const auto& frame : frames.frames()) EXPECT_TRUE(frame.pattern_ok) << frame.pattern_error;
    if (end == End::kStop) {
      EXPECT_EQ(std::string(result_), "screen capture stopped after " + std::to_string(count) + " frames");
      const auto stops = events_.WaitForNamed(kEventScreenCaptureStopped);
      ASSERT_EQ(stops.size(), 1u);
      EXPECT_EQ(nlohmann::json::parse(stops[0].data),
                nlohmann::json({{"frames", count}, {"reason", "stopped"}}));
    }
  }
}

// What a block-pattern frame showed on its way through the frame path.
struct BlockFrame {
  uint32_t number = 0;
  bool barcode_read = false;
  uint32_t barcode = 0;
  pattern::BlockCheck colours;
  int width = 0;
  int height = 0;
  int64_t time_ns = 0;
};

class BlockFrameDelegate : public VexaVideoFrameBufferDelegate {
 public:
  void OnVideoFrameReceived(const VexaVideoFrame& frame,
                            const VexaVideoFrameBufferConfig& /*config*/) override {
    const media::I420Picture view = media::ViewOf(frame);
    BlockFrame seen;
    seen.number = frame.frame_number;
    seen.barcode_read = pattern::DecodeBlockFrameNumber(view, &seen.barcode);
    seen.colours = pattern::CheckBlockColours(view, frame.frame_number, /*tolerance=*/0);
    seen.width = frame.width;
    seen.height = frame.height;
    seen.time_ns = frame.capture_time_ns;
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(seen);
  }
  std::vector<BlockFrame> frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

 private:
  std::mutex mutex_;
  std::vector<BlockFrame> frames_;
};

// "pattern":"blocks" makes the pattern source draw the codec-proof picture:
// every frame carries its own number as a barcode and the colours of that
// number, exactly (nothing lossy lies between source and frame buffer).
TEST_F(ScreenCaptureTest, BlockPatternFramesCarryTheirNumberAndColours) {
  BlockFrameDelegate blocks;
  ASSERT_EQ(buffers_->EnableVideoFrameBuffer(
                VexaVideoFrameBuffer(VexaVideoFrameType::kI420, &blocks, 0, 0), nullptr),
            0);
  ASSERT_EQ(Call(ApiTypeEngine::kStartScreenCapture,
                 R"({"pattern":"blocks","width":320,"height":200,"fps":0,"frames":40})"),
            0)
      << result_;
  ASSERT_EQ(events_.WaitForNamed(kEventScreenCaptureStopped).size(), 1u);
  const auto frames = blocks.frames();
  ASSERT_EQ(frames.size(), 40u);  // frame 30 and on have the colours moved on
  for (uint32_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].number, i);
    EXPECT_EQ(frames[i].width, 320);
    EXPECT_EQ(frames[i].height, 200);
    ASSERT_TRUE(frames[i].barcode_read);
    EXPECT_EQ(frames[i].barcode, i);
    EXPECT_GT(frames[i].colours.blocks, 0);
    EXPECT_EQ(frames[i].colours.matching, frames[i].colours.blocks);
    EXPECT_GT(frames[i].time_ns, 0);
    if (i > 0) {
      EXPECT_GE(frames[i].time_ns, frames[i - 1].time_ns);
    }
  }
}

// A capture started again at the same size reuses the pattern's frame memory
// (written and paged in by the first run); another size gets its own. Every
// frame of every run carries the whole pattern, whatever the run before
// stamped into the shared memory.
TEST_F(ScreenCaptureTest, PatternMemoryIsKeptAcrossCapturesOfOneSize) {
  Enable();
  struct Run {
    const char* params;
    std::size_t frames;
  };
  const Run runs[] = {{R"([64,300,0,300])", 300}, {R"([64,300,0,4])", 4},
                      {R"([48,32,0,3])", 3}, {R"([48,32,0,2])", 2}};
  std::size_t total = 0;
  std::size_t run_start[4] = {};
  for (int r = 0; r < 4; ++r) {
    SCOPED_TRACE(runs[r].params);
    events_.Clear();
    run_start[r] = total;
    ASSERT_EQ(Call(ApiTypeEngine::kStartScreenCapture, runs[r].params), 0);
    ASSERT_EQ(events_.WaitForNamed(kEventScreenCaptureStopped).size(), 1u);
    total += runs[r].frames;
    ASSERT_EQ(frames_.count(), total);
  }
  const auto frames = frames_.frames();
  for (const auto& frame : frames) {
    EXPECT_TRUE(frame.pattern_ok) << frame.number << ": " << frame.pattern_error;
  }
  // The U plane is written per frame in place: its address names the memory.
  EXPECT_EQ(frames[run_start[1]].planes[1], frames[0].planes[1]);
  EXPECT_EQ(frames[run_start[3]].planes[1], frames[run_start[2]].planes[1]);
}

TEST_F(ScreenCaptureTest, FrameBufferManagersCheckWhatTheyAreGiven) {
  EXPECT_EQ(buffers_->EnableVideoFrameBuffer(
                VexaVideoFrameBuffer(static_cast<VexaVideoFrameType>(9), &frames_, 0, 0), nullptr), -1);
  EXPECT_EQ(buffers_->EnableVideoFrameBuffer(
                VexaVideoFrameBuffer(VexaVideoFrameType::kI420, nullptr, 0, 0), nullptr), -1);
  EXPECT_EQ(buffers_->DisableVideoFrameBuffer(static_cast<VexaVideoFrameType>(-1)), -1);
  // A buffer of another type gets none of the engine's I420 frames.
  ASSERT_EQ(buffers_->EnableVideoFrameBuffer(
                VexaVideoFrameBuffer(VexaVideoFrameType::kRgba, &frames_, 640, 480), nullptr), 0);
  ASSERT_EQ(Call(ApiTypeEngine::kStartScreenCapture, R"({"width":16,"height":2,"fps":0,"frames":3})"), 0);
  ASSERT_EQ(events_.WaitForNamed(kEventScreenCaptureStopped).size(), 1u);
  EXPECT_EQ(frames_.count(), 0u);
  engine_->raw_data()->observer_manager.Attach(nullptr);
  EXPECT_EQ(engine_->raw_data()->observer_manager.buffer_manager(), nullptr);
}

// A delegate may stop the capture from inside its frame call.
TEST_F(ScreenCaptureTest, DelegateMayStopTheCaptureFromItsFrameCall) {
  class StoppingDelegate : public RecordingDelegate {
   public:
    VexaRtcEngine* engine = nullptr;
    int start_result = 0;
    void OnVideoFrameReceived(const VexaVideoFrame& frame,
                              const VexaVideoFrameBufferConfig& config) override {
      RecordingDelegate::OnVideoFrameReceived(frame, config);
      char result[kVexaResultSize];
      if (frame.frame_number == 2) {
        start_result = engine->CallApi(ApiTypeEngine::kStartScreenCapture, "", result);
        engine->CallApi(ApiTypeEngine::kStopScreenCapture, "", result);
      }
    }
  };
  StoppingDelegate delegate;
  delegate.engine = engine_.get();
  ASSERT_EQ(buffers_->EnableVideoFrameBuffer(
                VexaVideoFrameBuffer(VexaVideoFrameType::kI420, &delegate, 0, 0), nullptr), 0);
  RunBounded("stop from the capture thread", [&] {
    ASSERT_EQ(Call(ApiTypeEngine::kStartScreenCapture, R"({"width":16,"height":2,"fps":0})"), 0);
    const auto stops = events_.WaitForNamed(kEventScreenCaptureStopped);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(stops[0].data),
              nlohmann::json::parse(R"({"frames":3,"reason":"stopped"})"));
    std::this_thread::sleep_for(kQuietPeriod);
    EXPECT_EQ(delegate.count(), 3u);
    EXPECT_EQ(delegate.start_result, kVexaResultWrongState);
    ASSERT_EQ(Call(ApiTypeEngine::kStopScreenCapture, ""), 0);
    EXPECT_STREQ(result_, "screen capture was not running");
  });
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor
