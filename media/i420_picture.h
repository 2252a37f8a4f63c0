// A view of one I420 picture: its size and where its three planes are, with
// any row strides. It owns nothing; it is valid as long as the memory it
// points into is. Every picture source (a frame the host sent, a picture a
// decoder gave, a frame the engine made) is read through this one type.
#ifndef MEDIA_I420_PICTURE_H_
#define MEDIA_I420_PICTURE_H_

#include <cstdint>

namespace talvor {
namespace vexa {
namespace media {

struct I420Picture {
  int width = 0;
  int height = 0;
  const uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  int strides[3] = {0, 0, 0};

  [[nodiscard]] int chroma_width() const { return (width + 1) / 2; }
  [[nodiscard]] int chroma_height() const { return (height + 1) / 2; }
  // The bytes of one row of plane `i` that hold picture (without padding).
  [[nodiscard]] int columns(int i) const { return i == 0 ? width : chroma_width(); }
  [[nodiscard]] int rows(int i) const { return i == 0 ? height : chroma_height(); }
};

}  // namespace media
}  // namespace vexa
}  // namespace talvor

#endif  // MEDIA_I420_PICTURE_H_
