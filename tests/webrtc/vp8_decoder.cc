// libvpx's VP8 decoder for the encoder's tests.
#include "vp8_decoder.h"

namespace talvor {
namespace vexa {
namespace test {

// Keeps one libvpx context for the object's whole life, so frames must be decoded in stream order:
// a delta frame builds on those before it.
Vp8Decoder::Vp8Decoder() { vpx_codec_dec_init(&context_, vpx_codec_vp8_dx(), nullptr, 0); }

Vp8Decoder::~Vp8Decoder() { vpx_codec_destroy(&context_); }

bool Vp8Decoder::Decode(const std::vector<uint8_t>& frame, media::I420Picture* picture) {
  if (vpx_codec_decode(&context_, frame.data(), static_cast<unsigned>(frame.size()), nullptr, 0) !=
      VPX_CODEC_OK) {
    return false;
  }
  vpx_codec_iter_t iterator = nullptr;
  const vpx_image_t* image = vpx_codec_get_frame(&context_, &iterator);
  // A frame can decode without giving a picture to show; `picture` is then left as it was.
  if (image == nullptr) return false;
  picture->width = static_cast<int>(image->d_w);
  picture->height = static_cast<int>(image->d_h);
  for (int plane = 0; plane < 3; ++plane) {
    // Pointers only: the pixels stay in libvpx's buffers.
    picture->planes[plane] = image->planes[plane];
    picture->strides[plane] = image->stride[plane];
  }
  return true;
}

}  // namespace test
}  // namespace vexa
}  // namespace talvor
