// Choosing the captured rectangle.
#include "capture/capture_area.h"

#include <cstdint>

namespace talvor {
namespace vexa {
namespace rtc {

std::string AreaText(const CaptureArea& area) {
  return "[" + std::to_string(area.x) + "," + std::to_string(area.y) + "," +
         std::to_string(area.width) + "," + std::to_string(area.height) + "]";
}

bool ResolveCaptureArea(const CaptureArea& screen, const std::vector<MonitorInfo>& monitors,
                        const ScreenRequest& request, CaptureArea* area, std::string* error) {
  // `base` is the rectangle a region is measured against, and `base_name` follows it so that the
  // error message names the right one.
  CaptureArea base = screen;
  std::string base_name = "the screen " + AreaText(screen);
  // Any negative index means the whole screen. It also makes the cast to size_t below lossless.
  if (request.monitor >= 0) {
    if (static_cast<std::size_t>(request.monitor) >= monitors.size()) {
      *error = "monitor " + std::to_string(request.monitor) + " does not exist: the display has " +
               std::to_string(monitors.size()) + " monitor(s)";
      return false;
    }
    const MonitorInfo& monitor = monitors[static_cast<std::size_t>(request.monitor)];
    base = monitor.area;
    base_name = "monitor " + std::to_string(request.monitor) + " (" + monitor.name + ") " +
                AreaText(base);
  }
  CaptureArea chosen = base;
  if (request.has_region) {
    const CaptureArea& r = request.region;
    // 64-bit sums: the values come from a caller and may be near INT_MAX.
    const bool inside = r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 &&
                        static_cast<int64_t>(r.x) + r.width <= base.width &&
                        static_cast<int64_t>(r.y) + r.height <= base.height;
    if (!inside) {
      *error = "region " + AreaText(r) + " does not lie inside " + base_name;
      return false;
    }
    // Move the region from base to screen coordinates. On a monitor at [1920,0,1920,1080], the
    // region [100,50,641,480] becomes [2020,50,641,480], and the rounding below makes it 640 wide.
    chosen = {base.x + r.x, base.y + r.y, r.width, r.height};
  }
  // Clearing the lowest bit rounds down, so the area never grows past `base`; x and y may stay
  // odd.
  chosen.width &= ~1;
  chosen.height &= ~1;
  // Tested after rounding, because a side of 1 has just become 0. The message therefore shows the
  // rounded size.
  if (chosen.width < 2 || chosen.height < 2) {
    *error = "the captured area " + AreaText(chosen) + " is smaller than 2x2 pixels";
    return false;
  }
  *area = chosen;
  return true;
}

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor
