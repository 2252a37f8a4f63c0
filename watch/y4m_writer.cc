// YUV4MPEG2 output.
#include "watch/y4m_writer.h"

#include <cerrno>
#include <cstring>

namespace talvor {
namespace vexa {
namespace watch {

// Streams I420 pictures to disk through one stdio handle, which is null while no file is open.
// Open makes the handle, the first Write emits the stream header from that picture's size, later
// calls append frames, and Close or the destructor releases the handle. The destructor drops a
// close error, so a caller who needs to know of it calls Close first.
Y4mWriter::~Y4mWriter() {
  std::string unused;
  (void)Close(&unused);
}

bool Y4mWriter::Open(const std::string& path, int fps, std::string* error) {
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  path_ = path;
  fps_ = fps > 0 ? fps : 30;
  return true;
}

bool Y4mWriter::Write(const webrtc::DecodedPicture& picture, std::string* error) {
  // Without an open file, pictures are accepted but neither written nor counted.
  if (file_ == nullptr) return true;
  if (width_ == 0) {
    width_ = picture.width;
    height_ = picture.height;
    if (std::fprintf(file_, "YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C420jpeg\n", width_, height_, fps_) < 0) {
      *error = "cannot write " + path_ + ": " + std::strerror(errno);
      return false;
    }
  }
  if (picture.width != width_ || picture.height != height_) {
    ++skipped_;
    return true;
  }
  bool ok = std::fputs("FRAME\n", file_) >= 0;
  for (int plane = 0; plane < 3 && ok; ++plane) {
    // Chroma sizes round up: a 5x3 picture has 3x2 chroma planes. Rows are written singly because
    // a stride may exceed the width.
    const int rows = plane == 0 ? height_ : (height_ + 1) / 2;
    const size_t bytes = static_cast<size_t>(plane == 0 ? width_ : (width_ + 1) / 2);
    for (int row = 0; row < rows && ok; ++row) {
      ok = std::fwrite(picture.planes[plane] + static_cast<size_t>(row) * picture.strides[plane], 1,
                       bytes, file_) == bytes;
    }
  }
  if (!ok) {
    *error = "cannot write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  ++frames_;
  return true;
}

bool Y4mWriter::Close(std::string* error) {
  if (file_ == nullptr) return true;
  const bool ok = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!ok) *error = "cannot finish " + path_ + ": " + std::strerror(errno);
  return ok;
}

}  // namespace watch
}  // namespace vexa
}  // namespace talvor
