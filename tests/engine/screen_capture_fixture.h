// What the real-screen capture tests of every platform share: colours and
// their I420 values, a copy of the newest delivered frame, and a fixture
// with an engine whose I420 frames reach that copy.
#ifndef TESTS_ENGINE_SCREEN_CAPTURE_FIXTURE_H_
#define TESTS_ENGINE_SCREEN_CAPTURE_FIXTURE_H_

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine_test_support.h"
#include "tests/support/colour_block.h"
#include "talvor_rtc_wrapper/vexa_rtc_engine.h"

namespace talvor {
namespace vexa {
namespace test {

struct Yuv {
  int y, u, v;
};

// BT.601 limited range, as libyuv's ARGB to I420 conversion.
Yuv ToYuv(Rgb colour);

// A window of a test's own that the window capture checks drive, the same
// steps on every platform.
class TestWindow {
 public:
  virtual ~TestWindow() = default;
  virtual uint64_t id() const = 0;
  // Paints `block` (relative to the window) over what the window shows.
  virtual void Fill(const Block& block) = 0;
  virtual void Move(int x, int y) = 0;
  virtual void Resize(int width, int height) = 0;
  virtual void Close() = 0;
};

// The windows that CheckWindowCapture expects: the shared one, titled
// "vexa shared window", red with a blue top left quarter, and above it one
// that covers its lower right part.
inline constexpr Block kSharedWindow{200, 150, 320, 240, kRed};
inline constexpr Block kSharedWindowQuarter{0, 0, 160, 120, kBlue};
inline constexpr Block kCoverWindow{360, 270, 300, 200, kGreen};

// A start of a window capture that must be refused: its keys and a part of
// the message.
struct WindowErrorCase {
  const char* what;
  nlohmann::json params;
  std::string message_part;
};

// A copy of one delivered frame.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> y, u, v;

  Yuv At(int x, int px_y) const;
  // Empty when the point has the colour (within what colour conversion and
  // box-filter scaling round), else what it has.
  std::string Check(int x, int px_y, Rgb colour) const;
  // Empty when the middle of every block has its colour, else each mismatch.
  std::string CheckBlocks(const std::vector<Block>& blocks) const;
};

// Keeps the newest frame and counts frames, and frames whose record does not
// describe a whole I420 picture.
class PictureDelegate : public VexaVideoFrameBufferDelegate {
 public:
  void OnVideoFrameReceived(const VexaVideoFrame& frame,
                            const VexaVideoFrameBufferConfig& config) override;

  // Waits for a frame (newer than `after` frames) for which `good` holds;
  // false after kWaitLimit, with the last frame in `picture`.
  bool WaitFor(const std::function<bool(const Picture&)>& good, Picture* picture, int after = 0);
  // Looks at every frame from now on for one for which `good` holds, and
  // waits for it: its place in the count of frames (1 = the first frame
  // ever), or 0 after kWaitLimit.
  void Watch(std::function<bool(const Picture&)> good);
  int WaitForWatched();
  int count();
  int bad_layouts();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  Picture last_;
  int count_ = 0;
  int bad_layouts_ = 0;
  std::function<bool(const Picture&)> watch_;
  int watched_at_ = 0;
};

// An engine in JSON object mode with a recording event handler, and its I420
// frames going to a PictureDelegate.
class ScreenCaptureFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  int Call(ApiTypeEngine api, const std::string& params);
  // Starts a screen capture with the keys of `params` (fps 60 unless given).
  int StartScreen(nlohmann::json params);
  // The data of the newest start event (null when none came in time).
  nlohmann::json StartedEvent();
  bool Capturing();

  // Captures `shared` (see kSharedWindow) by a part of its title, with the
  // keys of `params` added: seen whole although covered, painted under the
  // cover, moved, resized, and closed, which ends the capture with its
  // reason. `backend`: the one the start must name ("": any).
  void CheckWindowCapture(TestWindow* shared, const nlohmann::json& params,
                          const std::string& backend);
  // Every case, and those of every platform (no such title or id, with
  // the pattern, with a monitor), with the keys of `params` added: refused
  // as invalid with an error event, and no capture runs.
  void CheckWindowErrors(const std::vector<WindowErrorCase>& platform_cases,
                         const nlohmann::json& params);

  std::unique_ptr<::talvor::vexa::rtc::VexaRtcEngine> engine_;
  std::unique_ptr<::talvor::vexa::VexaVideoFrameBufferManager> buffers_;
  RecordingHandler events_;
  PictureDelegate frames_;
  char result_[::talvor::vexa::rtc::kVexaResultSize] = {};
};

}  // namespace test
}  // namespace vexa
}  // namespace talvor

#endif  // TESTS_ENGINE_SCREEN_CAPTURE_FIXTURE_H_
