// One coded VP8 frame as a source hands it on (a subscriber's depayloader,
// the share's encoder), on its way into a recording.
#ifndef MEDIA_VP8_FRAME_H_
#define MEDIA_VP8_FRAME_H_

#include <cstddef>
#include <cstdint>

namespace talvor {
namespace vexa {
namespace media {

// The bytes are the source's, valid while the call that hands it on runs.
struct Vp8Frame {
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool key_frame = false;
  int64_t time_ns = 0;  // when it is shown, on any clock that does not go back
  int width = 0;        // the picture's size; needed on the first key frame
  int height = 0;
};

}  // namespace media
}  // namespace vexa
}  // namespace talvor

#endif  // MEDIA_VP8_FRAME_H_
