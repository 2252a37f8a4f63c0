// The publisher's encoder thread.
#include "webrtc/screen_encoder.h"

#include <libyuv/scale.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace talvor {
namespace vexa {
namespace webrtc {
namespace {

// Detail gives up pictures rather than sharpness: a lower quantizer ceiling
// makes rate control drop pictures sooner than code them coarsely.
constexpr int kDetailMaxQuantizer = 48;
constexpr int kMotionMaxQuantizer = 56;
// A picture that arrives this share of an interval early still counts as on
// time: capture intervals jitter.
constexpr double kIntervalSlack = 0.85;

Vp8Encoder::Settings EncoderSettings(const ScreenEncoder::Settings& settings) {
  Vp8Encoder::Settings out;
  out.bitrate_kbps = settings.max_kbps;
  out.fps = settings.max_fps;
  out.max_quantizer = settings.content == Content::kDetail ? kDetailMaxQuantizer : kMotionMaxQuantizer;
  out.key_frame_interval = 10 * settings.max_fps;
  return out;
}

}  // namespace

void I420Buffer::Assign(const media::I420Picture& source) {
  width = source.width;
  height = source.height;
  const int chroma_width = (width + 1) / 2;
  const int chroma_height = (height + 1) / 2;
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t chroma = static_cast<size_t>(chroma_width) * chroma_height;
  bytes.resize(luma + 2 * chroma);
  uint8_t* out = bytes.data();
  for (int plane = 0; plane < 3; ++plane) {
    const int rows = plane == 0 ? height : chroma_height;
    const int row_bytes = plane == 0 ? width : chroma_width;
    for (int row = 0; row < rows; ++row) {
      std::memcpy(out, source.planes[plane] + static_cast<size_t>(row) * source.strides[plane],
                  static_cast<size_t>(row_bytes));
      out += row_bytes;
    }
  }
}

void I420Buffer::ScaleFrom(const media::I420Picture& source, int out_width, int out_height) {
  width = out_width;
  height = out_height;
  bytes.resize(static_cast<size_t>(width) * height +
               2 * static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2));
  const media::I420Picture out = planes();
  libyuv::I420Scale(source.planes[0], source.strides[0], source.planes[1], source.strides[1], source.planes[2],
                    source.strides[2], source.width, source.height, const_cast<uint8_t*>(out.planes[0]),
                    out.strides[0], const_cast<uint8_t*>(out.planes[1]), out.strides[1],
                    const_cast<uint8_t*>(out.planes[2]), out.strides[2], out.width, out.height, libyuv::kFilterBox);
}

media::I420Picture I420Buffer::planes() const {
  media::I420Picture view;
  view.width = width;
  view.height = height;
  const int chroma_width = (width + 1) / 2;
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t chroma = static_cast<size_t>(chroma_width) * ((height + 1) / 2);
  view.planes[0] = bytes.data();
  view.planes[1] = bytes.data() + luma;
  view.planes[2] = bytes.data() + luma + chroma;
  view.strides[0] = width;
  view.strides[1] = chroma_width;
  view.strides[2] = chroma_width;
  return view;
}

ScreenEncoder::ScreenEncoder(Settings settings, std::function<void(const Coded&)> on_coded,
                             std::function<void(const std::string&)> on_failure,
                             std::function<double()> send_wait_ms)
    : settings_(settings),
      on_coded_(std::move(on_coded)),
      on_failure_(std::move(on_failure)),
      send_wait_ms_(std::move(send_wait_ms)),
      target_kbps_(settings.max_kbps),
      encoder_(EncoderSettings(settings)),
      thread_(&ScreenEncoder::Run, this) {}

ScreenEncoder::~ScreenEncoder() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void ScreenEncoder::Push(const media::I420Picture& picture) {
  if (picture.width <= 0 || picture.height <= 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.Assign(picture);
    pending_full_ = true;
    have_picture_ = true;
  }
  wake_.notify_one();
}

bool ScreenEncoder::PushUnchanged() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!have_picture_) return false;
    // A picture waiting is the newest already.
    if (pending_full_) return true;
    repeat_pending_ = true;
  }
  wake_.notify_one();
  return true;
}

void ScreenEncoder::RequestKeyFrame() { key_frame_requested_ = true; }

void ScreenEncoder::SetTargetKbps(int kbps) { target_kbps_ = std::clamp(kbps, 1, settings_.max_kbps); }

ScreenEncoder::Counters ScreenEncoder::TakeCounters() {
  std::lock_guard<std::mutex> lock(mutex_);
  Counters out = counters_;
  out.encode_ms = encode_count_ > 0 ? encode_ms_sum_ / static_cast<double>(encode_count_) : 0;
  encode_ms_sum_ = 0;
  encode_count_ = 0;
  return out;
}

void ScreenEncoder::Run() {
  I420Buffer input;
  bool repeat = false;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || pending_full_ || repeat_pending_; });
      if (stopping_) return;
      repeat = !pending_full_;
      if (pending_full_) std::swap(input, pending_);
      pending_full_ = false;
      repeat_pending_ = false;
    }
    if (failed_) continue;
    // The newest picture again: when it is the one last coded, no copy of
    // it is compared; else (not coded yet) it is looked at as before.
    if (repeat && newest_is_coded_) {
      CodeOne(&last_coded_, /*known_same=*/true);
    } else {
      CodeOne(&input, /*known_same=*/false);
    }
  }
}

void ScreenEncoder::CodeOne(I420Buffer* input, bool known_same) {
  const Clock::time_point now = Clock::now();
  const int target = target_kbps_;
  SendShape shape = ShapeFor(settings_.content, input->width, input->height, settings_.max_fps,
                             settings_.max_kbps, target, scale_step_, motion_scaler_.min_step());
  const bool key = key_frame_requested_.exchange(false);
  const auto interval = std::chrono::duration<double>(1.0 / shape.fps);
  if (!key && last_sent_ != Clock::time_point{} && now - last_sent_ < interval * kIntervalSlack) {
    newest_is_coded_ = known_same;
    return;
  }

  const bool changed = !known_same && !input->SameAs(last_coded_);
  newest_is_coded_ = !changed;
  if (changed) last_change_ = now;
  if (!changed && !key) {
    const bool refining = last_quantizer_ > kSettledQuantizer && now - last_change_ < kRefineTime;
    const bool scaler_binds = shape.scale_step > 0 && shape.scale_step == motion_scaler_.min_step();
    if (!refining && settings_.content == Content::kMotion && scaler_binds && motion_scaler_.StepUpWhenStill()) {
      // A still screen sent smaller for the cost of what moved before: the
      // larger picture now costs one key frame and its refinement (as after
      // a change), and is not left waiting for windows of pictures that a
      // still screen does not send.
      shape = ShapeFor(settings_.content, input->width, input->height, settings_.max_fps, settings_.max_kbps,
                       target, scale_step_, motion_scaler_.min_step());
      last_change_ = now;
    } else if (!refining && now - last_sent_ < kHeartbeat) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++counters_.unchanged;
      return;
    }
  }

  int64_t time_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count();
  if (time_ms <= last_time_ms_) time_ms = last_time_ms_ + 1;
  const double wait_ms = send_wait_ms_ ? send_wait_ms_() : 0;
  // Below the rate asked for, the rate controller found a narrow link. The
  // budget saves up at most a second of the target and what keeps a second
  // under the rate asked for (kbit/s over a second: kbit/s * 1000 bits).
  const bool narrow = target < settings_.max_kbps;
  const double depth_bits = 1000.0 * std::min(target, settings_.max_kbps - target);
  if (wait_ms > std::chrono::duration<double, std::milli>(interval).count() ||
      (narrow && !budget_.Allows(time_ms, target, depth_bits))) {
    // The next picture to code compares with the last one coded, as after
    // a drop.
    if (key) key_frame_requested_ = true;
    std::lock_guard<std::mutex> lock(mutex_);
    ++counters_.held;
    return;
  }

  media::I420Picture picture = input->planes();
  if (shape.width != input->width || shape.height != input->height) {
    scaled_.ScaleFrom(picture, shape.width, shape.height);
    picture = scaled_.planes();
  }
  scale_step_ = shape.scale_step;

  last_time_ms_ = time_ms;
  encoder_.SetRate(target, shape.fps);
  encoder_.SetPictureCap(narrow ? target * kMaxPictureMs / 1000 : 0);
  Vp8Encoder::Output output;
  std::string error;
  const auto started = Clock::now();
  const Vp8Encoder::Outcome outcome = encoder_.Encode(picture, time_ms, key, &output, &error);
  const double encode_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    encode_ms_sum_ += encode_ms;
    ++encode_count_;
    counters_.target_kbps = target;
    counters_.fps = shape.fps;
    counters_.width = picture.width;
    counters_.height = picture.height;
    if (outcome == Vp8Encoder::Outcome::kEncoded) {
      ++counters_.frames;
      counters_.bytes += output.data.size();
    } else if (outcome == Vp8Encoder::Outcome::kDropped) {
      ++counters_.dropped;
    }
  }
  // Only a change tells what the content costs: the refinement of a still
  // picture after a key frame is dropped while the key frame's cost drains.
  if (settings_.content == Content::kMotion && changed && outcome != Vp8Encoder::Outcome::kFailed) {
    motion_scaler_.Offered(shape.scale_step, outcome == Vp8Encoder::Outcome::kEncoded, output.quantizer);
  }
  switch (outcome) {
    case Vp8Encoder::Outcome::kFailed:
      failed_ = true;
      on_failure_(error);
      return;
    case Vp8Encoder::Outcome::kDropped:
      // The next picture is compared with the last one coded, so it is
      // coded even when it equals this one; a key frame asked for is still
      // owed.
      if (key) key_frame_requested_ = true;
      return;
    case Vp8Encoder::Outcome::kEncoded:
      break;
  }
  budget_.Spend(output.data.size());
  last_sent_ = now;
  last_quantizer_ = output.quantizer >= 0 ? output.quantizer : last_quantizer_;
  if (input != &last_coded_) std::swap(last_coded_, *input);
  newest_is_coded_ = true;
  on_coded_(Coded{output.data, output.key_frame, picture.width, picture.height, time_ms});
}

}  // namespace webrtc
}  // namespace vexa
}  // namespace talvor
