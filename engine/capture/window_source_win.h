// One window of the Windows desktop as a capture source: the window's own
// picture through PrintWindow, or its window DC through BitBlt where
// PrintWindow fails.
#ifndef ENGINE_CAPTURE_WINDOW_SOURCE_WIN_H_
#define ENGINE_CAPTURE_WINDOW_SOURCE_WIN_H_

#include <windows.h>

#include <memory>
#include <string>

#include "capture/capture_source.h"
#include "capture/win_gdi.h"

namespace talvor {
namespace vexa {
namespace rtc {

// How a window's picture is read.
enum class WindowGrab {
  // PrintWindow with PW_RENDERFULLCONTENT: the window draws itself (through
  // the compositor where there is one), covered parts and GPU content too.
  kPrintWindow,
  // BitBlt of the window's DC: what the window shows on the screen.
  kWindowDc,
};

// "printwindow" or "windowdc", the backend a source reports.
const char* WindowGrabName(WindowGrab how);

// Reads the whole of `window` (its window rectangle, frame included) into
// `picture`, which has the window's size. False with the system's reason.
[[nodiscard]] bool GrabWindow(HWND window, WindowGrab how, const DibSection& picture,
                              std::string* error);

// Opens the capture of the window that `request.window` names (its handle's
// value, or its title); `request.region` is then relative to the window.
// Null with the reason when there is no such window or it is not shown.
std::unique_ptr<CaptureSource> OpenWindowSource(const ScreenRequest& request, OpenError* error);

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

#endif  // ENGINE_CAPTURE_WINDOW_SOURCE_WIN_H_
