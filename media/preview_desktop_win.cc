// Windows: a desktop is there when the process's window station is the
// interactive one (a service's station has no visible desktop).
#include "media/preview_desktop.h"

#include <windows.h>

#include <cstring>

namespace talvor {
namespace vexa {
namespace media {

std::string MissingDesktopReason() {
  HWINSTA station = GetProcessWindowStation();
  USEROBJECTFLAGS flags{};
  if (station == nullptr ||
      !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof(flags), nullptr)) {
    return "no window station for the preview window (error " + std::to_string(GetLastError()) + ")";
  }
  if ((flags.dwFlags & WSF_VISIBLE) == 0) {
    return "no desktop for the preview window (the process runs in a non-interactive window station)";
  }
  return std::string();
}

bool IsDesktopVideoDriver(const char* driver) {
  return driver != nullptr && std::strcmp(driver, "windows") == 0;
}

}  // namespace media
}  // namespace vexa
}  // namespace talvor
