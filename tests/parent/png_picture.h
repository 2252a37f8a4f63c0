// Reading back a PNG picture that vexa-share wrote, as 8-bit RGB, for checks
// of its pixels. Header-only: the users link libpng.
#ifndef TESTS_PARENT_PNG_PICTURE_H_
#define TESTS_PARENT_PNG_PICTURE_H_

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace talvor {
namespace vexa {
namespace test {

struct PngPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;  // rows of red, green and blue bytes, no padding

  // The red, green and blue bytes of the pixel at (x, y).
  const uint8_t* At(int x, int y) const {
    return &rgb[(static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 3];
  }
};

// False with libpng's message when the file cannot be read as a picture.
inline bool ReadPngPicture(const std::string& path, PngPicture* picture, std::string* error) {
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  // Each call frees what libpng held when it fails; the last one also when
  // it succeeds.
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    *error = path + ": " + image.message;
    return false;
  }
  image.format = PNG_FORMAT_RGB;
  picture->width = image.width;
  picture->height = image.height;
  picture->rgb.assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, picture->rgb.data(), 0, nullptr)) {
    *error = path + ": " + image.message;
    return false;
  }
  return true;
}

}  // namespace test
}  // namespace vexa
}  // namespace talvor

#endif  // TESTS_PARENT_PNG_PICTURE_H_
