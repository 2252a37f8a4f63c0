// The windows a user can share: listing the shown top-level windows of a
// display, and choosing one by its id or its title. Listing is done once per
// platform; the choice is the same everywhere.
#ifndef ENGINE_CAPTURE_WINDOW_LIST_H_
#define ENGINE_CAPTURE_WINDOW_LIST_H_

#include <cstdint>
#include <string>
#include <vector>

#include "capture/capture_source.h"

namespace talvor {
namespace vexa {
namespace rtc {

struct WindowInfo {
  uint64_t id = 0;    // X11: the window's XID; Windows: the HWND's value
  std::string title;  // may be empty
  CaptureArea area;   // on the screen
};

// Lists the shown top-level windows of `display` (the platform's display
// name; empty: the default; unused on Windows), topmost last. False with the
// reason when the display cannot be opened.
[[nodiscard]] bool ListWindows(const std::string& display, std::vector<WindowInfo>* windows,
                               std::string* error);

// Reads a window id: decimal, or hexadecimal after "0x". False when `text`
// is no id (e.g. a title).
[[nodiscard]] bool ParseWindowId(const std::string& text, uint64_t* id);

// Chooses the window that `wanted` names among `windows`: the one with that
// id, else the one with exactly that title, else the only one whose title
// contains it. False with a message when none or several fit.
[[nodiscard]] bool ChooseWindow(const std::vector<WindowInfo>& windows, const std::string& wanted,
                                WindowInfo* chosen, std::string* error);

// "0x1a00003 "Title"" for messages and lists.
std::string WindowText(const WindowInfo& window);

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

#endif  // ENGINE_CAPTURE_WINDOW_LIST_H_
