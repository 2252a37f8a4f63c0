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
  CaptureArea base = screen;
  std::string base_name = "the screen " + AreaText(screen);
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
    chosen = {base.x + r.x, base.y + r.y, r.width, r.height};
  }
  chosen.width &= ~1;
  chosen.height &= ~1;
  if (chosen.width < 2 || chosen.height < 2) {
    *error = "the captured area " + AreaText(chosen) + " is smaller than 2x2 pixels";
    return false;
  }
  if (chosen.x < screen.x || chosen.y < screen.y ||
      static_cast<int64_t>(chosen.x) + chosen.width > static_cast<int64_t>(screen.x) + screen.width ||
      static_cast<int64_t>(chosen.y) + chosen.height >
          static_cast<int64_t>(screen.y) + screen.height) {
    *error = "the area " + AreaText(chosen) + " reaches past the screen " + AreaText(screen);
    return false;
  }
  *area = chosen;
  return true;
}

bool CaptureLayout::Choose(const CaptureArea& screen, const std::vector<MonitorInfo>& monitors,
                           bool* changed, std::string* error) {
  CaptureArea area;
  if (!ResolveCaptureArea(screen, monitors, request_, &area, error)) return false;
  if (changed != nullptr) *changed = area != area_;
  area_ = area;
  monitor_name_ = request_.monitor >= 0 ? monitors[static_cast<std::size_t>(request_.monitor)].name
                                        : std::string();
  width_ = request_.width != 0 ? request_.width : area_.width;
  height_ = request_.height != 0 ? request_.height : area_.height;
  return true;
}

CaptureDescription CaptureLayout::Describe() const {
  CaptureDescription description;
  description.source = "screen";
  description.monitor = request_.monitor;
  description.monitor_name = monitor_name_;
  description.area = area_;
  description.width = width_;
  description.height = height_;
  return description;
}

std::string ScreenChangedError(const std::string& why) {
  return "the screen changed and the capture cannot go on: " + why;
}

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor
