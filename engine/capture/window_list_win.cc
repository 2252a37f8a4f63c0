// The shown top-level windows of the Windows desktop, from EnumWindows
// (which lists them topmost first; the list is turned round).
#include <windows.h>

#include <algorithm>

#include "base/internal/logging/vexa_system_error.h"
#include "capture/window_list.h"

namespace talvor {
namespace vexa {
namespace rtc {
namespace {

BOOL CALLBACK AddWindow(HWND window, LPARAM list) {
  if (!IsWindowVisible(window) || IsIconic(window)) return TRUE;
  RECT rect{};
  if (!GetWindowRect(window, &rect)) return TRUE;
  char title[512] = {};
  GetWindowTextA(window, title, sizeof(title));
  reinterpret_cast<std::vector<WindowInfo>*>(list)->push_back(
      {static_cast<uint64_t>(reinterpret_cast<uintptr_t>(window)), title,
       {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top}});
  return TRUE;
}

}  // namespace

bool ListWindows(const std::string& /*display*/, std::vector<WindowInfo>* windows,
                 std::string* error) {
  windows->clear();
  if (!EnumWindows(&AddWindow, reinterpret_cast<LPARAM>(windows))) {
    *error = "EnumWindows failed: " + SystemErrorText(LastSystemError());
    return false;
  }
  std::reverse(windows->begin(), windows->end());
  return true;
}

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor
