// Choosing the captured rectangle from the screen, the monitors and a
// request: the same rules on every platform.
#ifndef ENGINE_CAPTURE_CAPTURE_AREA_H_
#define ENGINE_CAPTURE_CAPTURE_AREA_H_

#include <string>
#include <vector>

#include "capture/capture_source.h"

namespace talvor {
namespace vexa {
namespace rtc {

struct MonitorInfo {
  std::string name;
  CaptureArea area;
};

// The rectangle to capture: the monitor's (or the screen's) own, or the
// request's region inside it, with width and height rounded down to even.
// Returns false with a message when the monitor index does not exist, the
// region does not lie wholly inside, less than 2x2 pixels remain, or the
// area reaches past the screen (a monitor may; only the screen can be read).
[[nodiscard]] bool ResolveCaptureArea(const CaptureArea& screen,
                                      const std::vector<MonitorInfo>& monitors,
                                      const ScreenRequest& request, CaptureArea* area,
                                      std::string* error);

// What a screen source captures and the size of the frames it delivers:
// chosen from the request when the source opens, and again whenever the
// platform sees the screen change. The platform reads the geometry; the
// choice is the same everywhere.
class CaptureLayout {
 public:
  explicit CaptureLayout(const ScreenRequest& request) : request_(request) {}

  // Chooses the area on `screen` (the monitor list is looked at only when the
  // request names a monitor). Returns false with the reason and keeps the
  // last choice; on success `changed` (may be null) says whether the area
  // differs from it.
  [[nodiscard]] bool Choose(const CaptureArea& screen, const std::vector<MonitorInfo>& monitors,
                            bool* changed, std::string* error);

  const CaptureArea& area() const { return area_; }
  // The delivered frames: the request's size, else the area's own.
  int width() const { return width_; }
  int height() const { return height_; }

  // A screen source's description without what only the platform knows
  // (backend, display, cursor).
  CaptureDescription Describe() const;

 private:
  const ScreenRequest request_;
  CaptureArea area_;
  std::string monitor_name_;
  int width_ = 0;
  int height_ = 0;
};

// The message of a run that ends because the screen changed and the area
// can no longer be chosen (`why`).
std::string ScreenChangedError(const std::string& why);

// "[x,y,w,h]" for messages.
std::string AreaText(const CaptureArea& area);

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

#endif  // ENGINE_CAPTURE_CAPTURE_AREA_H_
