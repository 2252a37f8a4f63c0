// Linux: a desktop is an X11 or Wayland display named in the environment.
#include "media/preview_desktop.h"

#include <cstdlib>
#include <cstring>

namespace talvor {
namespace vexa {
namespace media {

namespace {

bool IsSet(const char* variable) {
  const char* const value = std::getenv(variable);
  return value != nullptr && value[0] != '\0';
}

}  // namespace

std::string MissingDesktopReason() {
  if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY")) return std::string();
  return "no display for the preview window (DISPLAY and WAYLAND_DISPLAY are not set)";
}

bool IsDesktopVideoDriver(const char* driver) {
  return driver != nullptr && (std::strcmp(driver, "x11") == 0 || std::strcmp(driver, "wayland") == 0);
}

}  // namespace media
}  // namespace vexa
}  // namespace talvor
