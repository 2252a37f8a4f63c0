// vexa-share's WebM recording: the received frames coded as VP8 by the
// share's own screen encoder, on its thread, and muxed as they come.
#include <fmt/format.h>

#include <atomic>
#include <mutex>

#include "media/webm_writer.h"
#include "parent/vexa_share/frame_recorder.h"
#include "parent/vexa_share/i420_view.h"
#include "webrtc/screen_encoder.h"

namespace talvor {
namespace vexa {
namespace parent {
namespace {

// The frame thread hands each picture to the encoder's slot and goes on: a
// picture that arrives while the encoder is busy replaces the waiting one,
// so a recording of a fast capture holds fewer pictures than arrived, and an
// unchanged screen is coded once a second. The encoder is the publisher's,
// with the share's rate settings: the recording looks as the video sent.
class WebmRecorder : public FrameRecorder {
 public:
  explicit WebmRecorder(const RecordingSettings& settings) : settings_(settings) {}
  // The encoder stops before the writer is closed.
  ~WebmRecorder() override { encoder_.reset(); }

  bool Open(const std::string& path, std::string* error) {
    if (!writer_.Open(path, error)) return false;
    webrtc::ScreenEncoder::Settings coding;
    coding.max_kbps = settings_.bitrate_kbps;
    coding.max_fps = settings_.max_fps;
    coding.content = settings_.motion ? webrtc::Content::kMotion : webrtc::Content::kDetail;
    encoder_ = std::make_unique<webrtc::ScreenEncoder>(
        coding, [this](const webrtc::ScreenEncoder::Coded& coded) { OnCoded(coded); },
        [this](const std::string& reason) { Fail(reason); });
    return true;
  }

  void OnFrame(const HostFrame& frame) override {
    if (!encoder_) return;
    media::I420Picture picture;
    std::string why;
    if (!ViewI420(frame, &picture, &why)) {
      Fail(fmt::format("frame {} was not recorded: {}", static_cast<uint32_t>(frame.header.attribute1), why));
      return;
    }
    encoder_->Push(picture);
  }

  bool Close(std::string* error) override {
    encoder_.reset();  // no frame is coded after this
    std::string why;
    if (!writer_.Close(&why)) Fail(why);
    std::lock_guard<std::mutex> lock(mutex_);
    if (error_.empty()) return true;
    *error = error_;
    return false;
  }

  uint64_t frames_written() const override { return writer_.frames(); }

 private:
  // On the encoder thread.
  void OnCoded(const webrtc::ScreenEncoder::Coded& coded) {
    media::Vp8Frame frame;
    frame.data = coded.data.data();
    frame.size = coded.data.size();
    frame.key_frame = coded.key_frame;
    frame.time_ns = coded.time_ms * 1000000;
    frame.width = coded.width;
    frame.height = coded.height;
    std::string why;
    if (writer_.Write(frame, &why) == media::WebmWriter::Written::kFailed) Fail(why);
  }

  void Fail(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (error_.empty()) error_ = what;
  }

  const RecordingSettings settings_;
  media::WebmWriter writer_;
  std::mutex mutex_;
  std::string error_;  // the first problem
  std::unique_ptr<webrtc::ScreenEncoder> encoder_;  // last: stops first
};

}  // namespace

std::unique_ptr<FrameRecorder> OpenWebmRecorder(const std::string& path, const RecordingSettings& settings,
                                                std::string* error) {
  auto recorder = std::make_unique<WebmRecorder>(settings);
  if (!recorder->Open(path, error)) return nullptr;
  return recorder;
}

}  // namespace parent
}  // namespace vexa
}  // namespace talvor
