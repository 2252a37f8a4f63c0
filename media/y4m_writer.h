// Writes I420 pictures as a YUV4MPEG2 stream (.y4m), a plain format that
// video tools play as it is: a header line with the size and rate, then per
// picture a "FRAME" line and the three planes without padding.
#ifndef MEDIA_Y4M_WRITER_H_
#define MEDIA_Y4M_WRITER_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "media/i420_picture.h"

namespace talvor {
namespace vexa {
namespace media {

// Used from one thread at a time.
class Y4mWriter {
 public:
  Y4mWriter() = default;
  // Closes the file; an error then is not reported (call Close to see it).
  ~Y4mWriter();
  Y4mWriter(const Y4mWriter&) = delete;
  Y4mWriter& operator=(const Y4mWriter&) = delete;

  // Creates (or empties) the file. `fps` goes into the header; 0 or less is
  // written as 30, since the stream needs a rate. False with the system's
  // error text in `error`.
  [[nodiscard]] bool Open(const std::string& path, int fps, std::string* error);

  enum class Written { kWritten, kOtherSize, kFailed };
  // Appends one picture. The first one fixes the stream's size (a .y4m file
  // has one size); a picture of another size is not written (kOtherSize).
  // kFailed with the system's error text in `error` when the file could not
  // be written; nothing more is written after that. kWritten when not open.
  [[nodiscard]] Written Write(const I420Picture& picture, std::string* error);

  // Flushes and closes the file. False with the system's error text.
  [[nodiscard]] bool Close(std::string* error);

  [[nodiscard]] bool is_open() const { return file_ != nullptr; }
  [[nodiscard]] uint64_t frames() const { return frames_; }
  [[nodiscard]] int width() const { return width_; }
  [[nodiscard]] int height() const { return height_; }

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  int fps_ = 30;
  int width_ = 0;
  int height_ = 0;
  uint64_t frames_ = 0;
  bool failed_ = false;
};

}  // namespace media
}  // namespace vexa
}  // namespace talvor

#endif  // MEDIA_Y4M_WRITER_H_
