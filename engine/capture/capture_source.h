// Where the engine's capture thread takes its pictures from: the interface of
// a capture source, what a screen source is asked for, and what a running
// source says about itself.
#ifndef ENGINE_CAPTURE_CAPTURE_SOURCE_H_
#define ENGINE_CAPTURE_CAPTURE_SOURCE_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "talvor_rtc_wrapper/vexa_video_frame.h"

namespace talvor {
namespace vexa {
namespace rtc {

// A rectangle in screen pixels.
struct CaptureArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const CaptureArea& other) const {
    return x == other.x && y == other.y && width == other.width && height == other.height;
  }
  bool operator!=(const CaptureArea& other) const { return !(*this == other); }
};

// What a screen source captures. The region is relative to the monitor when
// one is chosen, else to the screen, and must lie inside it.
struct ScreenRequest {
  std::string display;     // the platform's display name; empty: the default
  int monitor = -1;        // index into the system's monitor list; -1: whole screen
  bool has_region = false;
  CaptureArea region;
  bool cursor = true;      // draw the pointer into the picture
  int width = 0;           // size of the delivered frames (even); 0: the area's own
  int height = 0;
  // One window instead of the screen: its id (decimal, or hexadecimal after
  // "0x") or its title. Empty: the screen. The region is then relative to
  // the window, and no monitor may be chosen.
  std::string window;
};

// What a source captures, as it reports itself in the engine's events.
struct CaptureDescription {
  std::string source;        // "pattern", "screen" or "window"
  std::string backend;       // how the screen is read, e.g. "mit-shm", "xgetimage", "gdi"
  std::string display;       // display name in use (screen only)
  int monitor = -1;
  std::string monitor_name;
  CaptureArea area;          // captured rectangle in screen pixels (screen only)
  int width = 0;             // size of the delivered frames
  int height = 0;
  bool cursor = false;       // the pointer is drawn into the frames
  uint64_t window_id = 0;    // the captured window (window only)
  std::string window_title;
};

enum class CaptureStatus {
  kFrame,      // the frame is ready
  kResized,    // the frame is ready and the source's size or area changed before it
  kUnchanged,  // the frame is ready and its pixels are those of the previous frame
  kEnded,      // no frame; what was captured is gone (a closed window; the message says so)
  kFailed,     // no frame; the source cannot go on (the message says why)
};

// How a source came by its last frame.
enum class GrabKind {
  kNone,     // nothing was read: the previous picture again
  kFull,     // the whole area was read
  kPartial,  // only the changed parts were read
};

// The clock of the frames' capture times: steady, in nanoseconds.
inline int64_t CaptureClockNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One source of pictures, used by one capture thread at a time (it may be
// created on another thread). Frames are I420.
class CaptureSource {
 public:
  virtual ~CaptureSource() = default;

  // Takes the next picture. On kFrame, kResized and kUnchanged fills `frame`
  // (type, sizes, strides, planes, lengths, capture time; the planes stay
  // valid until the next call or the source's end) and sets its frame number
  // to `number`. On kEnded and kFailed writes the reason to `message`.
  virtual CaptureStatus Capture(uint32_t number, VexaVideoFrame* frame, std::string* message) = 0;

  // How the last frame was come by. A source that always reads everything
  // says kFull.
  virtual GrabKind LastGrab() const { return GrabKind::kFull; }

  virtual CaptureDescription Describe() const = 0;

  // Things that went wrong while opening but let the source run in a lesser
  // way (e.g. a slow fallback). Taken once: the list is empty afterwards.
  std::vector<std::string> TakeWarnings() {
    std::vector<std::string> out;
    out.swap(warnings_);
    return out;
  }

 protected:
  std::vector<std::string> warnings_;
};

// Why a screen source could not be opened.
enum class OpenFailure {
  kInvalidRequest,  // the request does not fit the screen (monitor, region)
  kUnavailable,     // no screen can be captured (no display, lost connection...)
};

struct OpenError {
  OpenFailure failure = OpenFailure::kUnavailable;
  std::string message;
};

// Opens the platform's screen source. Returns null with `error` filled when
// it cannot. Implemented once per platform.
std::unique_ptr<CaptureSource> OpenScreenSource(const ScreenRequest& request, OpenError* error);

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

#endif  // ENGINE_CAPTURE_CAPTURE_SOURCE_H_
