// The picture of a received I420 frame, checked: sizes, strides and plane
// lengths from the host's header, used only once they agree with the bytes
// that arrived.
#ifndef PARENT_VEXA_SHARE_I420_VIEW_H_
#define PARENT_VEXA_SHARE_I420_VIEW_H_

#include <cstdint>
#include <string>

#include "media/i420_picture.h"
#include "parent/host_frame.h"

namespace talvor {
namespace vexa {
namespace parent {

// Fills `view` from `frame`. False with the reason in `why` when the frame
// is not a whole I420 frame whose planes hold every row its header states.
[[nodiscard]] bool ViewI420(const HostFrame& frame, media::I420Picture* view, std::string* why);

}  // namespace parent
}  // namespace vexa
}  // namespace talvor

#endif  // PARENT_VEXA_SHARE_I420_VIEW_H_
