// The shared part of the real-screen capture tests.
#include "screen_capture_fixture.h"

#include <cstdlib>
#include <utility>

namespace talvor {
namespace vexa {
namespace test {

using namespace ::talvor::vexa::rtc;

namespace {

// Colour conversion and box-filter scaling round a little.
constexpr int kTolerance = 4;

}  // namespace

// Integer form of the conversion, with 128 added to round before dividing by 256. White
// (255,255,255) gives 16 + 56228 / 256 = 235 for Y and 128 for U and V. Division cuts toward zero,
// so a negative chroma sum can come out one above a shifted result; kTolerance absorbs that.
Yuv ToYuv(Rgb c) {
  return {16 + (66 * c.r + 129 * c.g + 25 * c.b + 128) / 256,
          128 + (-38 * c.r - 74 * c.g + 112 * c.b + 128) / 256,
          128 + (112 * c.r - 94 * c.g - 18 * c.b + 128) / 256};
}

// Relies on the tightly packed planes that OnVideoFrameReceived accepts, and on a point inside the
// picture. Each U and V sample serves a 2x2 square: in a 320 wide picture, (300,220) reads Y at
// 220 * 320 + 300 = 70700 and chroma at 110 * 160 + 150 = 17750.
Yuv Picture::At(int x, int px_y) const {
  const int cx = x / 2;
  const int cy = px_y / 2;
  return {y[static_cast<std::size_t>(px_y) * width + x],
          u[static_cast<std::size_t>(cy) * (width / 2) + cx],
          v[static_cast<std::size_t>(cy) * (width / 2) + cx]};
}

std::string Picture::Check(int x, int px_y, Rgb colour) const {
  const Yuv want = ToYuv(colour);
  const Yuv got = At(x, px_y);
  // All three channels must be within the tolerance, limits included; the text returned otherwise
  // serves as the failure message.
  if (std::abs(got.y - want.y) <= kTolerance && std::abs(got.u - want.u) <= kTolerance &&
      std::abs(got.v - want.v) <= kTolerance) {
    return "";
  }
  return "at (" + std::to_string(x) + "," + std::to_string(px_y) + ") YUV " +
         std::to_string(got.y) + "," + std::to_string(got.u) + "," + std::to_string(got.v) +
         ", expected " + std::to_string(want.y) + "," + std::to_string(want.u) + "," +
         std::to_string(want.v);
}

std::string Picture::CheckBlocks(const std::vector<Block>& blocks) const {
  std::string mismatches;
  for (const Block& block : blocks) {
    // The middle lies farthest from the edges, where scaling and shared chroma samples mix
    // neighbouring colours.
    const std::string mismatch =
        Check(block.x + block.width / 2, block.y + block.height / 2, block.colour);
    if (mismatch.empty()) continue;
    if (!mismatches.empty()) mismatches += "; ";
    mismatches += mismatch;
  }
  return mismatches;
}

void PictureDelegate::OnVideoFrameReceived(const VexaVideoFrame& frame,
                                           const VexaVideoFrameBufferConfig& /*config*/) {
  Picture picture;
  picture.width = frame.width;
  picture.height = frame.height;
  // Even sides, no padding at row ends, and chroma planes a quarter of the Y plane: 320x240 needs
  // strides 320, 160, 160 and lengths 76800, 19200, 19200. At and the copies below depend on this.
  const bool layout_ok = frame.type == VexaVideoFrameType::kI420 && frame.width % 2 == 0 &&
                         frame.height % 2 == 0 && frame.strides[0] == frame.width &&
                         frame.strides[1] == frame.width / 2 &&
                         frame.strides[2] == frame.width / 2 &&
                         frame.plane_lengths[0] == static_cast<uint32_t>(frame.width * frame.height) &&
                         frame.plane_lengths[1] == frame.plane_lengths[0] / 4 &&
                         frame.plane_lengths[2] == frame.plane_lengths[0] / 4;
  if (layout_ok) {
    picture.y.assign(frame.planes[0], frame.planes[0] + frame.plane_lengths[0]);
    picture.u.assign(frame.planes[1], frame.planes[1] + frame.plane_lengths[1]);
    picture.v.assign(frame.planes[2], frame.planes[2] + frame.plane_lengths[2]);
  }
  {
    // The planes are copied before the lock is taken, so waiting tests are held up only for the
    // move and the watch check.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!layout_ok) ++bad_layouts_;
    // A frame with a bad layout still replaces the last one and is counted, but its planes stay
    // empty, which WaitFor rejects.
    last_ = std::move(picture);
    ++count_;
    // Runs after the count goes up, so a hit is at least 1 and 0 can mean none yet. Only the first
    // hit is kept. The predicate runs under the mutex and must not call back into this delegate.
    if (watch_ && watched_at_ == 0 && layout_ok && watch_(last_)) watched_at_ = count_;
  }
  cv_.notify_all();
}

bool PictureDelegate::WaitFor(const std::function<bool(const Picture&)>& good, Picture* picture,
                              int after) {
  std::unique_lock<std::mutex> lock(mutex_);
  const bool found = cv_.wait_for(lock, kWaitLimit, [&] {
    // Only the newest frame is tested at each wakeup, so one that is quickly replaced can be
    // missed; Watch tests each frame as it arrives. Passing an earlier count() as `after` rules
    // out frames delivered before it.
    return count_ > after && !last_.y.empty() && good(last_);
  });
  *picture = last_;
  return found;
}

void PictureDelegate::Watch(std::function<bool(const Picture&)> good) {
  std::lock_guard<std::mutex> lock(mutex_);
  watch_ = std::move(good);
  // Cleared under the same lock as the new predicate is set, so a hit of the previous one cannot
  // be taken for this one.
  watched_at_ = 0;
}

int PictureDelegate::WaitForWatched() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns at once if the hit came before this call.
  cv_.wait_for(lock, kWaitLimit, [&] { return watched_at_ != 0; });
  return watched_at_;
}

int PictureDelegate::count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

int PictureDelegate::bad_layouts() {
  std::lock_guard<std::mutex> lock(mutex_);
  return bad_layouts_;
}

void ScreenCaptureFixture::SetUp() {
  // This mode is set outside the engine and outlives it, so TearDown puts it back for the tests
  // that follow.
  SetJsonParameterMode(JsonParameterMode::kObject);
  engine_ = std::make_unique<VexaRtcEngine>(nullptr, EngineType::kScreenShare, nullptr);
  engine_->SetEventHandler(&events_);
  buffers_ = std::make_unique<VexaVideoFrameBufferManager>();
  engine_->raw_data()->observer_manager.Attach(buffers_.get());
  ASSERT_EQ(buffers_->EnableVideoFrameBuffer(
                VexaVideoFrameBuffer(VexaVideoFrameType::kI420, &frames_, 0, 0), nullptr),
            0);
}

void ScreenCaptureFixture::TearDown() {
  // The engine goes first, since its capture thread may still be delivering into the buffer
  // manager.
  engine_.reset();
  buffers_.reset();
  SetJsonParameterMode(JsonParameterMode::kNone);
}

int ScreenCaptureFixture::Call(ApiTypeEngine api, const std::string& params) {
  // Each call gets the same result_ buffer, so its message must be read before the next call,
  // including the one in Capturing.
  return engine_->CallApi(api, params.c_str(), result_);
}

int ScreenCaptureFixture::StartScreen(nlohmann::json params) {
  // Replaces any source the caller gave; CheckWindowErrors uses Call directly to keep its own.
  params["source"] = "screen";
  if (!params.contains("fps")) params["fps"] = 60;
  return Call(ApiTypeEngine::kStartScreenCapture, params.dump());
}

nlohmann::json ScreenCaptureFixture::StartedEvent() {
  const auto started = events_.WaitForNamed(kEventScreenCaptureStarted);
  // The wait ends with the first start event recorded, so clear the events before a second start
  // whose data is wanted.
  return started.empty() ? nlohmann::json() : nlohmann::json::parse(started.back().data);
}

bool ScreenCaptureFixture::Capturing() {
  if (Call(ApiTypeEngine::kQueryState, "") != 0) return false;
  return nlohmann::json::parse(result_).at("capturing").get<bool>();
}

void ScreenCaptureFixture::CheckWindowCapture(TestWindow* shared, const nlohmann::json& params,
                                              const std::string& backend) {
  nlohmann::json start = params;
  // Set after the copy, so these win over the same keys in `params`. A drawn cursor could change
  // the colour at a sampled point.
  start["cursor"] = false;
  start["fps"] = 30;
  // Only part of the title, so the start must find the window by partial match; the event must
  // then give the full title.
  start["window"] = "shared window";
  ASSERT_EQ(StartScreen(start), 0) << result_;
  const nlohmann::json started = StartedEvent();
  EXPECT_EQ(started.value("source", ""), "window");
  if (!backend.empty()) {
    EXPECT_EQ(started.value("backend", ""), backend);
  }
  EXPECT_EQ(started.value("window", uint64_t{0}), shared->id());
  EXPECT_EQ(started.value("window_title", ""), "vexa shared window");
  EXPECT_EQ(started.value("width", 0), kSharedWindow.width);
  EXPECT_EQ(started.value("height", 0), kSharedWindow.height);
  Picture picture;
  EXPECT_TRUE(frames_.WaitFor(
      [](const Picture& p) {
        // With the window at (200,150), its point (300,220) is at (500,370) on the screen, under
        // the cover that spans 360 to 660 and 270 to 470. Red there means the window itself was
        // read, not the screen.
        return p.width == 320 && p.Check(80, 60, kBlue).empty() &&
               p.Check(300, 220, kRed).empty();
      },
      &picture))
      << picture.Check(80, 60, kBlue) << " / " << picture.Check(300, 220, kRed);
  // Painted under the cover: in the window's own picture all the same.
  shared->Fill({240, 180, 80, 60, kWhite});
  EXPECT_TRUE(frames_.WaitFor(
      [](const Picture& p) { return p.width == 320 && p.Check(300, 220, kWhite).empty(); },
      &picture))
      << picture.Check(300, 220, kWhite);
  // Points are relative to the window, so the move must not shift them: the new magenta shows at
  // (80,180) and the old blue stays at (80,60).
  shared->Move(700, 400);
  shared->Fill({0, 120, 160, 120, kMagenta});
  EXPECT_TRUE(frames_.WaitFor(
      [](const Picture& p) {
        return p.width == 320 && p.Check(80, 180, kMagenta).empty() &&
               p.Check(80, 60, kBlue).empty();
      },
      &picture))
      << picture.Check(80, 180, kMagenta);
  shared->Resize(200, 100);
  shared->Fill({0, 0, 200, 100, kBlue});
  EXPECT_TRUE(frames_.WaitFor(
      [](const Picture& p) {
        return p.width == 200 && p.height == 100 && p.Check(100, 50, kBlue).empty();
      },
      &picture))
      << picture.width << "x" << picture.height;
  // Checked after a frame of the new size has arrived; the earlier move must not have counted as a
  // resize.
  EXPECT_EQ(events_.WaitForNamed(kEventScreenCaptureResized).size(), 1u);
  // No stop call is made: closing the window must end the capture by itself, with a stop event and
  // no error event.
  shared->Close();
  const auto stopped = events_.WaitForNamed(kEventScreenCaptureStopped);
  ASSERT_EQ(stopped.size(), 1u);
  const nlohmann::json data = nlohmann::json::parse(stopped[0].data);
  EXPECT_EQ(data.value("reason", ""), kCaptureStopReasonWindowClosed);
  EXPECT_NE(data.value("message", "").find("was closed"), std::string::npos) << data.dump();
  EXPECT_TRUE(events_.Named(kEventError).empty());
  EXPECT_FALSE(Capturing());
  EXPECT_EQ(frames_.bad_layouts(), 0);
}

void ScreenCaptureFixture::CheckWindowErrors(const std::vector<WindowErrorCase>& platform_cases,
                                             const nlohmann::json& params) {
  std::vector<WindowErrorCase> cases = {
      {"no such title", {{"window", "no such window here"}}, "no window \"no such window here\""},
      {"no such id", {{"window", "0x7fffffe"}}, "no window 0x7fffffe"},
      {"with source auto", {{"window", "no such window"}, {"source", "auto"}}, "no window"},
      {"with the pattern", {{"window", "x"}, {"source", "pattern"}}, "not the pattern"},
      {"with a monitor", {{"window", "x"}, {"monitor", 0}}, "exclude each other"},
  };
  cases.insert(cases.end(), platform_cases.begin(), platform_cases.end());
  for (const WindowErrorCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, the error event of the previous case would satisfy the wait below and spoil
    // the count of one.
    events_.Clear();
    nlohmann::json start = c.params;
    // Keys in `params` replace the same keys of the case.
    start.update(params);
    EXPECT_EQ(Call(ApiTypeEngine::kStartScreenCapture, start.dump()), kVexaResultInvalidParams)
        << result_;
    EXPECT_NE(std::string(result_).find(c.message_part), std::string::npos) << result_;
    EXPECT_EQ(events_.WaitForNamed(kEventError).size(), 1u);
    EXPECT_TRUE(events_.Named(kEventScreenCaptureStarted).empty());
    EXPECT_FALSE(Capturing());
  }
}

}  // namespace test
}  // namespace vexa
}  // namespace talvor
