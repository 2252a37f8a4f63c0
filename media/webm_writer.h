// Writes coded VP8 frames into a WebM file (GStreamer's webmmux) without
// decoding them: the frames go to the muxer as they come, and closing the
// file writes its duration and cues, so that any player opens it and seeks
// in it.
#ifndef MEDIA_WEBM_WRITER_H_
#define MEDIA_WEBM_WRITER_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "media/vp8_frame.h"

namespace talvor {
namespace vexa {
namespace media {

// Write may run on one thread (a streaming thread) and Close on another.
class WebmWriter {
 public:
  WebmWriter();
  // Closes the file; an error then is not reported (call Close to see it).
  ~WebmWriter();
  WebmWriter(const WebmWriter&) = delete;
  WebmWriter& operator=(const WebmWriter&) = delete;

  // Creates (or empties) the file at once, so that a path that cannot be
  // written is known before anything else starts. False with the cause.
  [[nodiscard]] bool Open(const std::string& path, std::string* error);

  enum class Written {
    kWritten,
    kSkipped,  // not open, closed, or a delta frame before the first key frame (nothing could show it)
    kFailed,   // the file could not be written; the cause is in `error` once, nothing is written after
  };
  // Appends one frame. The first key frame fixes the size in the file's
  // header; later frames of another size are written as they are (the VP8
  // frames carry their size, and players follow it). The file's times start
  // at 0 with the first frame written and always go forward.
  [[nodiscard]] Written Write(const Vp8Frame& frame, std::string* error);

  // Ends the stream and waits (bounded) until the muxer has finished the
  // file. False with the cause, also of an earlier failed write. A recording
  // without a frame stays an empty file.
  [[nodiscard]] bool Close(std::string* error);

  [[nodiscard]] uint64_t frames() const;
  [[nodiscard]] int width() const;
  [[nodiscard]] int height() const;

 private:
  struct Pipeline;
  // Takes an error off the bus, if one is there; the lock is held.
  bool CheckBus();

  mutable std::mutex mutex_;
  std::unique_ptr<Pipeline> pipeline_;
  std::string path_;
  std::string error_;  // the first failure
  bool started_ = false;  // the first key frame went in
  int64_t first_ns_ = 0;
  int64_t last_ns_ = -1;
  uint64_t frames_ = 0;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace media
}  // namespace vexa
}  // namespace talvor

#endif  // MEDIA_WEBM_WRITER_H_
