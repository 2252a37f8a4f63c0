// Writes an I420 picture to a PNG file: libyuv converts it to RGB, libpng
// encodes it. Used for the snapshots of received frames.
#ifndef PARENT_VEXA_SHARE_PNG_SNAPSHOT_H_
#define PARENT_VEXA_SHARE_PNG_SNAPSHOT_H_

#include <cstdint>
#include <string>

namespace talvor {
namespace vexa {
namespace parent {

// Views of the three planes of one I420 picture; nothing is owned.
struct I420Picture {
  const uint8_t* y = nullptr;
  int stride_y = 0;
  const uint8_t* u = nullptr;
  int stride_u = 0;
  const uint8_t* v = nullptr;
  int stride_v = 0;
  int width = 0;
  int height = 0;
};

// Converts the picture (BT.601, limited range, as libyuv's I420 conversions
// assume) to 8-bit RGB and writes it to `path`. On failure returns false and
// says why in `error`; a partly written file is not removed.
[[nodiscard]] bool WriteI420AsPng(const I420Picture& picture, const std::string& path,
                                  std::string* error);

}  // namespace parent
}  // namespace vexa
}  // namespace talvor

#endif  // PARENT_VEXA_SHARE_PNG_SNAPSHOT_H_
