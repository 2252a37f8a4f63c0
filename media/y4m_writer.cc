// YUV4MPEG2 output.
#include "media/y4m_writer.h"

#include <cerrno>
#include <cstring>

namespace talvor {
namespace vexa {
namespace media {

// Streams pictures through one stdio handle, which Open sets and Close clears. The first Write
// emits the header and fixes the size later pictures must match; a write error latches, so later
// calls add nothing. The destructor runs Close, which does nothing once the handle is cleared.
Y4mWriter::~Y4mWriter() {
  std::string unused;
  (void)Close(&unused);
}

bool Y4mWriter::Open(const std::string& path, int fps, std::string* error) {
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    *error = "cannot open " + path + " for writing: " + std::strerror(errno);
    return false;
  }
  path_ = path;
  fps_ = fps > 0 ? fps : 30;
  return true;
}

Y4mWriter::Written Y4mWriter::Write(const I420Picture& picture, std::string* error) {
  if (file_ == nullptr) return Written::kWritten;
  // The call that failed set the error text; repeats leave the caller's string untouched.
  if (failed_) return Written::kFailed;
  if (width_ == 0) {
    width_ = picture.width;
    height_ = picture.height;
    // Progressive, square pixels, chroma sited as JPEG/MPEG-1 do (centred),
    // which is where an even-sized 2x2 average puts it.
    if (std::fprintf(file_, "YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C420jpeg\n", width_, height_, fps_) < 0) {
      failed_ = true;
      *error = "cannot write " + path_ + ": " + std::strerror(errno);
      return Written::kFailed;
    }
  } else if (picture.width != width_ || picture.height != height_) {
    return Written::kOtherSize;
  }
  bool ok = std::fwrite("FRAME\n", 1, 6, file_) == 6;
  for (int plane = 0; plane < 3 && ok; ++plane) {
    const auto columns = static_cast<size_t>(picture.columns(plane));
    for (int row = 0; row < picture.rows(plane) && ok; ++row) {
      // Stride may exceed the row: with stride 8 and 6 columns, row 2 starts at byte 16 and 6
      // bytes are written.
      const uint8_t* line = picture.planes[plane] + static_cast<size_t>(row) * picture.strides[plane];
      ok = std::fwrite(line, 1, columns, file_) == columns;
    }
  }
  if (!ok) {
    failed_ = true;
    *error = "cannot write " + path_ + ": " + std::strerror(errno);
    return Written::kFailed;
  }
  ++frames_;
  return Written::kWritten;
}

bool Y4mWriter::Close(std::string* error) {
  if (file_ == nullptr) return true;
  // Buffered bytes are flushed here, so a full disk may show only now. The handle is invalid even
  // after a failure, hence cleared either way.
  const bool ok = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!ok) *error = "cannot write " + path_ + ": " + std::strerror(errno);
  return ok;
}

}  // namespace media
}  // namespace vexa
}  // namespace talvor
