// Writes received frames as a YUV4MPEG2 stream (.y4m), a plain format that
// video tools play as it is: a header line with the size and rate, then per
// frame a "FRAME" line and the three planes without padding.
#ifndef PARENT_VEXA_SHARE_Y4M_RECORDER_H_
#define PARENT_VEXA_SHARE_Y4M_RECORDER_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "parent/host_frame.h"

namespace talvor {
namespace vexa {
namespace parent {

// Used from the frame thread only, after Open on the set-up thread.
class Y4mRecorder {
 public:
  // `fps` is written into the header; 0 (as fast as possible) is written as
  // 30, since the stream needs a rate.
  explicit Y4mRecorder(int fps);
  ~Y4mRecorder();

  Y4mRecorder(const Y4mRecorder&) = delete;
  Y4mRecorder& operator=(const Y4mRecorder&) = delete;

  // Creates (or empties) the file. False with the reason in `error`.
  [[nodiscard]] bool Open(const std::string& path, std::string* error);

  // Appends one frame. The first frame fixes the stream's size; a frame that
  // is not whole I420 or has another size is skipped and counted. After a
  // write error nothing more is written. Nothing when not open.
  void OnFrame(const HostFrame& frame);

  // Flushes and closes the file. False with the first error in `error`
  // (write errors, skipped frames).
  [[nodiscard]] bool Close(std::string* error);

  [[nodiscard]] uint64_t frames_written() const { return frames_written_; }
  [[nodiscard]] uint64_t frames_skipped() const { return frames_skipped_; }
  [[nodiscard]] int width() const { return width_; }
  [[nodiscard]] int height() const { return height_; }

 private:
  void Fail(const std::string& what);

  const int fps_;
  std::string path_;
  std::FILE* file_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  uint64_t frames_written_ = 0;
  uint64_t frames_skipped_ = 0;
  std::string error_;  // the first problem
  bool write_failed_ = false;
};

}  // namespace parent
}  // namespace vexa
}  // namespace talvor

#endif  // PARENT_VEXA_SHARE_Y4M_RECORDER_H_
