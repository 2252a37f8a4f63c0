// The protocol's frame decoding on arbitrary blocks: whatever arrives, a frame
// that is accepted has plane views inside the block and picture values that
// fit its planes; nothing is read outside the block.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/internal/protocol/vexa_frame_message.h"

using talvor::vexa::DecodeHostFrame;
using talvor::vexa::HostFrame;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that the address sanitizer sees any read past
  // the block.
  std::vector<uint8_t> block(data, data + size);
  HostFrame frame;
  std::string why;
  if (!DecodeHostFrame(block.data(), block.size(), &frame, &why)) {
    if (why.empty()) std::abort();
    return 0;
  }
  const uint8_t* begin = block.data();
  const uint8_t* end = begin + block.size();
  uint64_t sum = 0;
  for (int i = 0; i < 3; ++i) {
    if (frame.plane[i] == nullptr) {
      if (frame.plane_size[i] != 0) std::abort();
      continue;
    }
    if (frame.plane[i] < begin || frame.plane[i] + frame.plane_size[i] > end) std::abort();
    // Touch the first and last byte of every view.
    sum += frame.plane[i][0] + frame.plane[i][frame.plane_size[i] - 1];
  }
  if (!frame.truncated()) {
    const int64_t width = frame.header.picture[0];
    const int64_t height = frame.header.picture[1];
    const int64_t stride = frame.header.picture[2];
    if (width <= 0 || height <= 0 || stride < width) std::abort();
    if (static_cast<uint64_t>(stride) * static_cast<uint64_t>(height) > frame.plane_size[0]) {
      std::abort();
    }
  }
  return static_cast<int>(sum & 0);
}
