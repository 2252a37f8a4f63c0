// Whether vexa-share's preview window has a desktop to appear on, one file
// per platform: X11 or Wayland on Linux, an interactive window station on
// Windows.
#pragma once

#include <string>

namespace talvor {
namespace vexa {
namespace parent {

// Empty when this process can show a window on a desktop; otherwise why not.
std::string MissingDesktopReason();

// Whether SDL's video driver `driver` draws windows on that desktop (and not,
// say, on the console's frame buffer, where nobody looks).
bool IsDesktopVideoDriver(const char* driver);

}  // namespace parent
}  // namespace vexa
}  // namespace talvor
