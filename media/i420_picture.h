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

// The view of any I420 picture with members width, height, planes[3] and
// strides[3] (a frame the engine delivers, a test pattern's frame). It points
// into the picture and is valid as long as the picture is.
template <typename Picture>
I420Picture ViewOf(const Picture& picture) {
  I420Picture view;
  view.width = picture.width;
  view.height = picture.height;
  for (int plane = 0; plane < 3; ++plane) {
    view.planes[plane] = picture.planes[plane];
    view.strides[plane] = picture.strides[plane];
  }
  return view;
}

}  // namespace media
}  // namespace vexa
}  // namespace talvor

#endif  // MEDIA_I420_PICTURE_H_
