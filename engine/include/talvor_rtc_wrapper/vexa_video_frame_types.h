// The plain types of a video frame: the frame type, the frame record and the
// frame buffer configuration. No engine classes: the host's frame message
// carries these as they are, so the protocol includes this header alone.
#ifndef ENGINE_INCLUDE_TALVOR_RTC_WRAPPER_VEXA_VIDEO_FRAME_TYPES_H_
#define ENGINE_INCLUDE_TALVOR_RTC_WRAPPER_VEXA_VIDEO_FRAME_TYPES_H_

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Layout of a frame's planes.
enum class VexaVideoFrameType : int32_t {
  kI420 = 0,  // three planes: Y, then U and V at half width and half height
  kI422 = 1,  // three planes: Y, then U and V at half width, full height
  kRgba = 2,  // one packed plane
  kBgra = 3,  // one packed plane
};
inline constexpr int kVexaVideoFrameTypeCount = 4;

// One video frame as the engine delivers it. The planes belong to the engine
// and are valid only during the delegate call. Field order and widths are
// fixed: receivers copy the record field by field.
struct VexaVideoFrame {
  VexaVideoFrameType type;
  // The five picture values: width and height in pixels, then the stride in
  // bytes of each plane (0 for a plane the type does not use).
  int32_t width;
  int32_t height;
  int32_t strides[3];
  uint8_t* planes[3];
  uint32_t plane_lengths[3];  // bytes of each plane
  uint32_t frame_number;      // attribute 1: counts from 0 in each capture run
  int64_t capture_time_ns;    // attribute 2: std::chrono::steady_clock, in ns
  int32_t rotation;           // attribute 3: clockwise degrees, 0 here
};

// Describes the source of the frames a buffer receives. All zero: the local
// screen capture. The stand-in engine has that one source and hands every
// frame over with the configuration the buffer was enabled with.
struct VexaVideoFrameBufferConfig {
  int32_t source_type;    // 0: local screen capture
  uint32_t user_id;       // remote user of the source, 0 for local
  char channel_id[512];   // channel of the source, zero-terminated; empty for local
};

static_assert(sizeof(VexaVideoFrameBufferConfig) == 520, "wire size of the frame buffer configuration");
static_assert(offsetof(VexaVideoFrameBufferConfig, channel_id) == 8, "frame buffer configuration layout");
static_assert(sizeof(VexaVideoFrameType) == 4, "frame type is 32-bit");
static_assert(std::is_trivially_copyable_v<VexaVideoFrame> &&
                  std::is_trivially_copyable_v<VexaVideoFrameBufferConfig>,
              "plain records, copied byte for byte");
static_assert(offsetof(VexaVideoFrame, type) == 0 && offsetof(VexaVideoFrame, width) == 4 &&
                  offsetof(VexaVideoFrame, height) == 8 && offsetof(VexaVideoFrame, strides) == 12,
              "picture values follow the frame type");
static_assert(sizeof(void*) != 8 ||
                  (offsetof(VexaVideoFrame, planes) == 24 &&
                   offsetof(VexaVideoFrame, plane_lengths) == 48 &&
                   offsetof(VexaVideoFrame, frame_number) == 60 &&
                   offsetof(VexaVideoFrame, capture_time_ns) == 64 &&
                   offsetof(VexaVideoFrame, rotation) == 72 && sizeof(VexaVideoFrame) == 80),
              "frame record layout on 64-bit targets");

#endif  // ENGINE_INCLUDE_TALVOR_RTC_WRAPPER_VEXA_VIDEO_FRAME_TYPES_H_
