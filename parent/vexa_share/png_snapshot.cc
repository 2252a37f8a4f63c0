// I420 -> RGB with libyuv, RGB -> PNG with libpng's simplified writer.
#include "parent/vexa_share/png_snapshot.h"

#include <libyuv/convert_argb.h>
#include <png.h>

#include <cstring>
#include <vector>

namespace talvor {
namespace vexa {
namespace parent {

bool WriteI420AsPng(const media::I420Picture& picture, const std::string& path, std::string* error) {
  if (picture.width <= 0 || picture.height <= 0 || !picture.planes[0] || !picture.planes[1] ||
      !picture.planes[2]) {
    *error = "no picture to write";
    return false;
  }
  const int rgb_stride = picture.width * 3;
  std::vector<uint8_t> rgb(static_cast<size_t>(rgb_stride) * picture.height);
  // libyuv calls "RAW" the byte order R, G, B in memory, which is what PNG wants.
  if (libyuv::I420ToRAW(picture.planes[0], picture.strides[0], picture.planes[1], picture.strides[1],
                        picture.planes[2], picture.strides[2], rgb.data(), rgb_stride, picture.width,
                        picture.height) != 0) {
    *error = "libyuv could not convert the picture";
    return false;
  }

  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_RGB;
  const int ok = png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), rgb_stride, nullptr);
  if (!ok) {
    *error = std::string("libpng: ") + image.message;
    png_image_free(&image);
    return false;
  }
  return true;
}

}  // namespace parent
}  // namespace vexa
}  // namespace talvor
