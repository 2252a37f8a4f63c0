// Checks of a received I420 frame before its planes are read.
#include "parent/vexa_share/i420_view.h"

namespace talvor {
namespace vexa {
namespace parent {

bool ViewI420(const HostFrame& frame, media::I420Picture* view, std::string* why) {
  const VexaVideoFrameHeader& header = frame.header;
  const int width = header.picture[0];
  const int height = header.picture[1];
  if (header.frame_type != 0 || frame.truncated() || width <= 0 || height <= 0) {
    *why = "not a whole I420 frame";
    return false;
  }
  view->width = width;
  view->height = height;
  const int min_stride[3] = {width, view->chroma_width(), view->chroma_width()};
  const int rows[3] = {height, view->chroma_height(), view->chroma_height()};
  for (int i = 0; i < 3; ++i) {
    const int stride = header.picture[2 + i];
    // 64-bit products: stride and rows come from another process.
    if (stride < min_stride[i] || frame.plane[i] == nullptr ||
        uint64_t{frame.plane_size[i]} <
            static_cast<uint64_t>(stride) * static_cast<uint64_t>(rows[i])) {
      *why = "planes that do not match its size";
      return false;
    }
    view->planes[i] = frame.plane[i];
    view->strides[i] = stride;
  }
  return true;
}

}  // namespace parent
}  // namespace vexa
}  // namespace talvor
