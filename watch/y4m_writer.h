// Writes decoded I420 pictures into a YUV4MPEG2 (.y4m) file, the plain
// format ffmpeg and most players read.
#ifndef WATCH_Y4M_WRITER_H_
#define WATCH_Y4M_WRITER_H_

#include <cstdio>
#include <string>

#include "webrtc/peer.h"

namespace talvor {
namespace vexa {
namespace watch {

class Y4mWriter {
 public:
  Y4mWriter() = default;
  ~Y4mWriter();
  Y4mWriter(const Y4mWriter&) = delete;
  Y4mWriter& operator=(const Y4mWriter&) = delete;

  // Creates (truncates) the file. False with the system's error text.
  [[nodiscard]] bool Open(const std::string& path, int fps, std::string* error);
  // The first picture fixes the size; pictures of another size are skipped
  // (a .y4m file has one size) and counted. False on a write error.
  [[nodiscard]] bool Write(const webrtc::DecodedPicture& picture, std::string* error);
  [[nodiscard]] bool Close(std::string* error);

  long frames() const { return frames_; }
  long skipped() const { return skipped_; }

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  int fps_ = 30;
  int width_ = 0;
  int height_ = 0;
  long frames_ = 0;
  long skipped_ = 0;
};

}  // namespace watch
}  // namespace vexa
}  // namespace talvor

#endif  // WATCH_Y4M_WRITER_H_
