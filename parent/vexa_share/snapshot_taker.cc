// Snapshot choice and writing of vexa-share.
#include "parent/vexa_share/snapshot_taker.h"

#include <filesystem>
#include <system_error>

#include "parent/vexa_share/png_snapshot.h"

namespace talvor {
namespace vexa {
namespace parent {

SnapshotTaker::SnapshotTaker(std::string folder, int every)
    : folder_(std::move(folder)), every_(every) {}

bool SnapshotTaker::Prepare(std::string* error) {
  std::error_code code;
  std::filesystem::create_directories(folder_, code);
  if (code) {
    *error = "cannot create " + folder_ + ": " + code.message();
    return false;
  }
  return true;
}

void SnapshotTaker::OnFrame(const HostFrame& frame, uint64_t index) {
  if (!Copy(frame, &latest_)) return;
  const bool wanted = index == 1 || (every_ > 0 && index % static_cast<uint64_t>(every_) == 0);
  if (wanted) Write(&latest_);
}

void SnapshotTaker::Finish() {
  if (latest_.valid && !latest_.written) Write(&latest_);
}

bool SnapshotTaker::Copy(const HostFrame& frame, FrameCopy* copy) {
  copy->valid = false;
  copy->written = false;
  // The header comes from another process: only a frame whose sizes agree
  // with its own planes is looked at.
  const VexaVideoFrameHeader& header = frame.header;
  const int width = header.picture[0];
  const int height = header.picture[1];
  if (header.frame_type != 0 || frame.truncated() || width <= 0 || height <= 0) {
    errors_.push_back("frame " + std::to_string(header.attribute1) + " is not a whole I420 frame");
    return false;
  }
  const int chroma_width = (width + 1) / 2;
  const int chroma_height = (height + 1) / 2;
  const int min_stride[3] = {width, chroma_width, chroma_width};
  const int rows[3] = {height, chroma_height, chroma_height};
  for (int i = 0; i < 3; ++i) {
    const int stride = header.picture[2 + i];
    if (stride < min_stride[i] ||
        uint64_t{frame.plane_size[i]} < static_cast<uint64_t>(stride) * static_cast<uint64_t>(rows[i])) {
      errors_.push_back("frame " + std::to_string(header.attribute1) +
                        " has planes that do not match its size");
      return false;
    }
    copy->stride[i] = stride;
    copy->plane[i].assign(frame.plane[i], frame.plane[i] + frame.plane_size[i]);
  }
  copy->frame_number = static_cast<uint32_t>(header.attribute1);
  copy->width = width;
  copy->height = height;
  copy->valid = true;
  return true;
}

void SnapshotTaker::Write(FrameCopy* copy) {
  const std::string path =
      (std::filesystem::path(folder_) / ("frame-" + std::to_string(copy->frame_number) + ".png"))
          .string();
  I420Picture picture;
  picture.y = copy->plane[0].data();
  picture.stride_y = copy->stride[0];
  picture.u = copy->plane[1].data();
  picture.stride_u = copy->stride[1];
  picture.v = copy->plane[2].data();
  picture.stride_v = copy->stride[2];
  picture.width = copy->width;
  picture.height = copy->height;
  std::string error;
  if (!WriteI420AsPng(picture, path, &error)) {
    errors_.push_back(path + ": " + error);
    return;
  }
  copy->written = true;
  records_.push_back({copy->frame_number, path});
}

}  // namespace parent
}  // namespace vexa
}  // namespace talvor
