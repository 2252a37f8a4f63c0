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
// region does not lie wholly inside, or less than 2x2 pixels remain.
[[nodiscard]] bool ResolveCaptureArea(const CaptureArea& screen,
                                      const std::vector<MonitorInfo>& monitors,
                                      const ScreenRequest& request, CaptureArea* area,
                                      std::string* error);

// "[x,y,w,h]" for messages.
std::string AreaText(const CaptureArea& area);

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

#endif  // ENGINE_CAPTURE_CAPTURE_AREA_H_
