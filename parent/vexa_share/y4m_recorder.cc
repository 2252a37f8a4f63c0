// YUV4MPEG2 recording of vexa-share.
#include "parent/vexa_share/y4m_recorder.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "parent/vexa_share/i420_view.h"

namespace talvor {
namespace vexa {
namespace parent {

Y4mRecorder::Y4mRecorder(int fps) : fps_(fps > 0 ? fps : 30) {}

Y4mRecorder::~Y4mRecorder() {
  if (file_ != nullptr) std::fclose(file_);
}

bool Y4mRecorder::Open(const std::string& path, std::string* error) {
  path_ = path;
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    *error = "cannot open " + path + " for writing: " + std::strerror(errno);
    return false;
  }
  return true;
}

void Y4mRecorder::Fail(const std::string& what) {
  if (error_.empty()) error_ = what;
}

void Y4mRecorder::OnFrame(const HostFrame& frame) {
  if (file_ == nullptr || write_failed_) return;
  I420View view;
  std::string why;
  const auto number = static_cast<uint32_t>(frame.header.attribute1);
  if (!ViewI420(frame, &view, &why)) {
    ++frames_skipped_;
    Fail(fmt::format("frame {} was not recorded: {}", number, why));
    return;
  }
  if (frames_written_ == 0 && width_ == 0) {
    width_ = view.width;
    height_ = view.height;
    // Progressive, square pixels, chroma sited as JPEG/MPEG-1 do (centred),
    // which is where an even-sized 2x2 average puts it.
    const std::string header = fmt::format("YUV4MPEG2 W{} H{} F{}:1 Ip A1:1 C420jpeg\n", width_,
                                           height_, fps_);
    if (std::fwrite(header.data(), 1, header.size(), file_) != header.size()) {
      write_failed_ = true;
      Fail(fmt::format("cannot write {}: {}", path_, std::strerror(errno)));
      return;
    }
  } else if (view.width != width_ || view.height != height_) {
    ++frames_skipped_;
    Fail(fmt::format("frame {} was not recorded: {}x{} in a {}x{} recording", number, view.width,
                     view.height, width_, height_));
    return;
  }
  bool ok = std::fwrite("FRAME\n", 1, 6, file_) == 6;
  const int columns[3] = {view.width, view.chroma_width(), view.chroma_width()};
  const int rows[3] = {view.height, view.chroma_height(), view.chroma_height()};
  for (int i = 0; i < 3 && ok; ++i) {
    for (int row = 0; row < rows[i] && ok; ++row) {
      const uint8_t* line = view.plane[i] + static_cast<size_t>(row) * view.stride[i];
      ok = std::fwrite(line, 1, columns[i], file_) == static_cast<size_t>(columns[i]);
    }
  }
  if (!ok) {
    write_failed_ = true;
    Fail(fmt::format("cannot write {}: {}", path_, std::strerror(errno)));
    return;
  }
  ++frames_written_;
}

bool Y4mRecorder::Close(std::string* error) {
  if (file_ == nullptr) return true;
  if (std::fclose(file_) != 0) Fail(fmt::format("cannot write {}: {}", path_, std::strerror(errno)));
  file_ = nullptr;
  if (error_.empty()) return true;
  *error = error_;
  return false;
}

}  // namespace parent
}  // namespace vexa
}  // namespace talvor
