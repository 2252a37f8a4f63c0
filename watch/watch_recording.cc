// vexa-watch's recording as WebM or YUV4MPEG2.
#include "watch/watch_recording.h"

#include "media/recording_format.h"

namespace talvor {
namespace vexa {
namespace watch {

// The suffix picks the one writer that is used until Close. The opening time is the zero point
// against which OnCoded places each stream.
bool WatchRecording::Open(const std::string& path, int fps, std::string* error) {
  webm_ = media::IsWebmPath(path);
  opened_ = std::chrono::steady_clock::now();
  return webm_ ? webm_writer_.Open(path, error) : y4m_.Open(path, fps, error);
}

void WatchRecording::OnPicture(const media::I420Picture& picture) {
  if (webm_ || !error_.empty()) return;
  std::string why;
  media::Y4mWriter::Written written = y4m_.Write(picture, &why);
  if (written == media::Y4mWriter::Written::kOtherSize) {
    // A picture refused for its size is scaled to the file's size and written again. A failure of
    // that second write ends in error_ too, and from then on further pictures are dropped.
    scaled_.ScaleFrom(picture, y4m_.width(), y4m_.height());
    written = y4m_.Write(scaled_.planes(), &why);
    if (written == media::Y4mWriter::Written::kWritten) ++scaled_frames_;
  }
  if (written == media::Y4mWriter::Written::kFailed) error_ = why;
}

void WatchRecording::OnCoded(const media::Vp8Frame& frame) {
  if (!webm_ || !error_.empty()) return;
  if (stream_pending_) {
    // A delta frame of a new stream refers to pictures the file does not hold.
    if (!frame.key_frame) return;
    const auto since_open = std::chrono::steady_clock::now() - opened_;
    // Maps the stream's clock to the time since Open: a key frame stamped 2 s that arrives 5 s
    // after Open gives an offset of 3 s, so a frame stamped 2.04 s lands at 5.04 s.
    offset_ns_ = std::chrono::duration_cast<std::chrono::nanoseconds>(since_open).count() - frame.time_ns;
    stream_pending_ = false;
  }
  media::Vp8Frame placed = frame;
  placed.time_ns = frame.time_ns + offset_ns_;
  std::string why;
  if (webm_writer_.Write(placed, &why) == media::WebmWriter::Written::kFailed) error_ = why;
}

bool WatchRecording::Close(std::string* error) {
  std::string why;
  const bool closed = webm_ ? webm_writer_.Close(&why) : y4m_.Close(&why);
  // An earlier write error is kept over this one, and makes Close fail even when the writer itself
  // closes well.
  if (!closed && error_.empty()) error_ = why;
  if (error_.empty()) return true;
  *error = error_;
  return false;
}

}  // namespace watch
}  // namespace vexa
}  // namespace talvor
