// Writes an I420 picture to a PNG file: libyuv converts it to RGB, libpng
// encodes it. Used for the snapshots of received frames.
#ifndef PARENT_VEXA_SHARE_PNG_SNAPSHOT_H_
#define PARENT_VEXA_SHARE_PNG_SNAPSHOT_H_

#include <cstdint>
#include <string>

#include "media/i420_picture.h"

namespace talvor {
namespace vexa {
namespace parent {

// Converts the picture (BT.601, limited range, as libyuv's I420 conversions
// assume) to 8-bit RGB and writes it to `path`. On failure returns false and
// says why in `error`; a partly written file is not removed.
[[nodiscard]] bool WriteI420AsPng(const media::I420Picture& picture, const std::string& path,
                                  std::string* error);

}  // namespace parent
}  // namespace vexa
}  // namespace talvor

#endif  // PARENT_VEXA_SHARE_PNG_SNAPSHOT_H_
