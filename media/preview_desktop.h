// Whether the preview window (vexa-share, vexa-watch) has a desktop to
// appear on, one file per platform: X11 or Wayland on Linux, an interactive
// window station on Windows.
#ifndef MEDIA_PREVIEW_DESKTOP_H_
#define MEDIA_PREVIEW_DESKTOP_H_

#include <string>

namespace talvor {
namespace vexa {
namespace media {

// Empty when this process can show a window on a desktop; otherwise why not.
std::string MissingDesktopReason();

// Whether SDL's video driver `driver` draws windows on that desktop (and not,
// say, on the console's frame buffer, where nobody looks).
bool IsDesktopVideoDriver(const char* driver);

}  // namespace media
}  // namespace vexa
}  // namespace talvor

#endif  // MEDIA_PREVIEW_DESKTOP_H_
