// Windows: the preview window on the desktop the test runs on, found with
// EnumWindows and read from the screen as shown, through GDI.
#include "tests/parent/preview_probe.h"

#include <windows.h>

namespace talvor {
namespace vexa {
namespace test {

namespace {

// Finds a visible top-level window by title prefix and samples its colours from the screen.
// FindShown keeps the match in the shared state, and Read and CloseWindow act on that handle, so a
// successful FindShown comes first. Open only compares the screen size and creates nothing.
struct Search {
  std::string prefix;
  HWND found = nullptr;
};

BOOL CALLBACK MatchTitle(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<Search*>(parameter);
  char title[256] = {};
  if (IsWindowVisible(window) && GetWindowTextA(window, title, sizeof(title)) > 0 &&
      std::string(title).rfind(search->prefix, 0) == 0) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

struct PreviewProbe::State {
  HWND window = nullptr;
};

PreviewProbe::PreviewProbe() : state_(std::make_unique<State>()) {}

PreviewProbe::~PreviewProbe() = default;

bool PreviewProbe::Open(int width, int height, std::string* error) {
  if (GetSystemMetrics(SM_CXSCREEN) < width || GetSystemMetrics(SM_CYSCREEN) < height) {
    *error = "the desktop is smaller than " + std::to_string(width) + "x" + std::to_string(height);
    return false;
  }
  return true;
}

bool PreviewProbe::FindShown(const std::string& prefix, int* width, int* height) {
  Search search{prefix};
  // EnumWindows also returns FALSE when the callback stops it at the first match, so the outcome
  // is read from search.found, which stays null without one.
  EnumWindows(MatchTitle, reinterpret_cast<LPARAM>(&search));
  state_->window = search.found;
  RECT client{};
  if (state_->window == nullptr || !GetClientRect(state_->window, &client)) return false;
  *width = client.right - client.left;
  *height = client.bottom - client.top;
  return true;
}

bool PreviewProbe::Read(const std::vector<Point>& points, std::vector<Rgb>* colours) {
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return false;
  colours->clear();
  bool read = true;
  for (const Point& point : points) {
    POINT at{point.x, point.y};
    // The DC covers the whole screen: with the client origin at (100, 50), point (10, 20) is read
    // at (110, 70).
    ClientToScreen(state_->window, &at);
    const COLORREF colour = GetPixel(screen, at.x, at.y);
    // The loop goes on after a failed pixel, so colours keeps one entry per point and the DC is
    // still released.
    if (colour == CLR_INVALID) read = false;
    colours->push_back({GetRValue(colour), GetGValue(colour), GetBValue(colour)});
  }
  ReleaseDC(nullptr, screen);
  return read;
}

// Posted rather than sent, so this returns without waiting for the window to handle it.
void PreviewProbe::CloseWindow() { PostMessageW(state_->window, WM_CLOSE, 0, 0); }

bool PreviewProbe::DesktopFromEnvironment() { return false; }

}  // namespace test
}  // namespace vexa
}  // namespace talvor
