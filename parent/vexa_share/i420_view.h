// A checked view of a received I420 frame: sizes, strides and plane lengths
// from the host's header, used only once they agree with the bytes that
// arrived.
#ifndef PARENT_VEXA_SHARE_I420_VIEW_H_
#define PARENT_VEXA_SHARE_I420_VIEW_H_

#include <cstdint>
#include <string>

#include "parent/host_frame.h"

namespace talvor {
namespace vexa {
namespace parent {

struct I420View {
  int width = 0;
  int height = 0;
  const uint8_t* plane[3] = {nullptr, nullptr, nullptr};
  int stride[3] = {0, 0, 0};

  [[nodiscard]] int chroma_width() const { return (width + 1) / 2; }
  [[nodiscard]] int chroma_height() const { return (height + 1) / 2; }
};

// Fills `view` from `frame`. False with the reason in `why` when the frame
// is not a whole I420 frame whose planes hold every row its header states.
[[nodiscard]] bool ViewI420(const HostFrame& frame, I420View* view, std::string* why);

}  // namespace parent
}  // namespace vexa
}  // namespace talvor

#endif  // PARENT_VEXA_SHARE_I420_VIEW_H_
