// A VP8 decoder for the encoder's tests and benchmark: libvpx's, picture by
// picture.
#ifndef TESTS_WEBRTC_VP8_DECODER_H_
#define TESTS_WEBRTC_VP8_DECODER_H_

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <cstdint>
#include <vector>

#include "block_pattern.h"

namespace talvor {
namespace vexa {
namespace test {

class Vp8Decoder {
 public:
  Vp8Decoder();
  ~Vp8Decoder();
  Vp8Decoder(const Vp8Decoder&) = delete;
  Vp8Decoder& operator=(const Vp8Decoder&) = delete;
  // Decodes one frame; false when libvpx refuses it. `picture` is valid
  // until the next call.
  bool Decode(const std::vector<uint8_t>& frame, media::I420Picture* picture);

 private:
  vpx_codec_ctx_t context_{};
};

}  // namespace test
}  // namespace vexa
}  // namespace talvor

#endif  // TESTS_WEBRTC_VP8_DECODER_H_
