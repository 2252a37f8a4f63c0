// What vexa-watch records, chosen by the file's suffix: ".webm" keeps the
// received VP8 frames as they were coded (no decoding, no coding again; any
// player opens the file), any other suffix writes the decoded pictures as
// YUV4MPEG2 (.y4m: exact pictures, large files).
#ifndef WATCH_WATCH_RECORDING_H_
#define WATCH_WATCH_RECORDING_H_

#include <chrono>
#include <cstdint>
#include <string>

#include "media/i420_picture.h"
#include "media/vp8_frame.h"
#include "media/webm_writer.h"
#include "media/y4m_writer.h"
#include "webrtc/screen_encoder.h"

namespace talvor {
namespace vexa {
namespace watch {

// Not thread-safe: the caller serialises the calls (the pictures and frames
// come on one streaming thread at a time).
class WatchRecording {
 public:
  // Creates the file (`fps` goes into a .y4m header). False with the cause.
  [[nodiscard]] bool Open(const std::string& path, int fps, std::string* error);
  [[nodiscard]] bool is_open() const { return webm_ || y4m_.is_open(); }
  // True when the recording takes the coded frames rather than the pictures.
  [[nodiscard]] bool wants_coded() const { return webm_; }

  // A decoded picture (.y4m). A .y4m file holds one size, the first
  // picture's: a picture of another size (a share in motion mode scales
  // its pictures with the rate) is scaled to it, as a player shows it.
  void OnPicture(const media::I420Picture& picture);
  // A received VP8 frame with its time from the subscription's RTP clock
  // (.webm).
  void OnCoded(const media::Vp8Frame& frame);
  // A new subscription is about to begin: its frames start with a key frame
  // of their own, and its clock starts afresh, so its times are placed after
  // the gap as the wall clock measured it.
  void NewStream() { stream_pending_ = true; }

  // Finishes the file (a WebM file gets its duration and cues). False with
  // the first failure, also of an earlier write.
  [[nodiscard]] bool Close(std::string* error);

  [[nodiscard]] uint64_t frames() const { return webm_ ? webm_writer_.frames() : y4m_.frames(); }
  // Pictures of another size than the file's, scaled to it (.y4m).
  [[nodiscard]] uint64_t scaled_frames() const { return scaled_frames_; }
  // The first failure while recording; empty while there is none.
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  bool webm_ = false;
  media::Y4mWriter y4m_;
  webrtc::I420Buffer scaled_;  // a picture scaled to the file's size
  uint64_t scaled_frames_ = 0;
  media::WebmWriter webm_writer_;
  std::chrono::steady_clock::time_point opened_;
  bool stream_pending_ = true;
  int64_t offset_ns_ = 0;  // from the current subscription's clock to the recording's
  std::string error_;
};

}  // namespace watch
}  // namespace vexa
}  // namespace talvor

#endif  // WATCH_WATCH_RECORDING_H_
