// Records the frames the host sends as a YUV4MPEG2 stream (.y4m): every
// whole I420 frame of the recording's size, with the reason for any frame
// that was left out.
#ifndef PARENT_VEXA_SHARE_Y4M_RECORDER_H_
#define PARENT_VEXA_SHARE_Y4M_RECORDER_H_

#include <cstdint>
#include <string>

#include "media/y4m_writer.h"
#include "parent/host_frame.h"
#include "parent/vexa_share/frame_recorder.h"

namespace talvor {
namespace vexa {
namespace parent {

// Used from the frame thread only, after Open on the set-up thread.
class Y4mRecorder : public FrameRecorder {
 public:
  // `fps` is written into the header; 0 (as fast as possible) is written as
  // 30, since the stream needs a rate.
  explicit Y4mRecorder(int fps) : fps_(fps) {}

  Y4mRecorder(const Y4mRecorder&) = delete;
  Y4mRecorder& operator=(const Y4mRecorder&) = delete;

  // Creates (or empties) the file. False with the reason in `error`.
  [[nodiscard]] bool Open(const std::string& path, std::string* error);

  // Appends one frame. The first frame fixes the stream's size; a frame that
  // is not whole I420 or has another size is skipped and counted. After a
  // write error nothing more is written. Nothing when not open.
  void OnFrame(const HostFrame& frame) override;

  // Flushes and closes the file. False with the first error in `error`
  // (write errors, skipped frames).
  [[nodiscard]] bool Close(std::string* error) override;

  [[nodiscard]] uint64_t frames_written() const override { return writer_.frames(); }
  [[nodiscard]] uint64_t frames_skipped() const { return frames_skipped_; }
  [[nodiscard]] int width() const { return writer_.width(); }
  [[nodiscard]] int height() const { return writer_.height(); }

 private:
  void Fail(const std::string& what);

  const int fps_;
  media::Y4mWriter writer_;
  uint64_t frames_skipped_ = 0;
  std::string error_;  // the first problem
};

}  // namespace parent
}  // namespace vexa
}  // namespace talvor

#endif  // PARENT_VEXA_SHARE_Y4M_RECORDER_H_
