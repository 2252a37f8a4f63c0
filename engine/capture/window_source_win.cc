// One window of the Windows desktop as a capture source. Every frame reads
// the window's whole picture at its current size (Windows says nothing about
// what changed in another program's window), wherever the window is on the
// screen: a move needs nothing, a resize makes the picture anew. A window
// that is hidden or minimised repeats its last picture; a window that is
// gone ends the capture with the reason.
#include "capture/window_source_win.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "capture/capture_area.h"
#include "capture/i420_converter.h"
#include "capture/window_list.h"

// Windows 8.1 and later; older MinGW headers do not name it.
#ifndef PW_RENDERFULLCONTENT
#define PW_RENDERFULLCONTENT 0x00000002
#endif

namespace talvor {
namespace vexa {
namespace rtc {

const char* WindowGrabName(WindowGrab how) {
  return how == WindowGrab::kPrintWindow ? "printwindow" : "windowdc";
}

bool GrabWindow(HWND window, WindowGrab how, const DibSection& picture, std::string* error) {
  if (how == WindowGrab::kPrintWindow) {
    if (!PrintWindow(window, picture.dc(), PW_RENDERFULLCONTENT)) {
      *error = LastErrorText("PrintWindow");
      return false;
    }
  } else {
    HDC window_dc = GetWindowDC(window);
    if (window_dc == nullptr) {
      *error = LastErrorText("GetWindowDC");
      return false;
    }
    const bool copied = BitBlt(picture.dc(), 0, 0, picture.width(), picture.height(), window_dc,
                               0, 0, SRCCOPY) != 0;
    if (!copied) *error = LastErrorText("BitBlt of the window");
    ReleaseDC(window, window_dc);
    if (!copied) return false;
  }
  GdiFlush();
  return true;
}

namespace {

uint64_t IdOf(HWND window) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(window)); }

class WinWindowSource : public CaptureSource {
 public:
  WinWindowSource(const ScreenRequest& request, HWND window, std::string title)
      : request_(request), window_(window), title_(std::move(title)), layout_(request) {}

  bool Open(OpenError* error);
  CaptureStatus Capture(uint32_t number, VexaVideoFrame* frame, std::string* message) override;
  CaptureDescription Describe() const override;
  GrabKind LastGrab() const override { return last_grab_; }

 private:
  // False once the window is gone, also when its handle has been given to
  // another window since.
  bool Exists() const;
  bool Shown() const { return IsWindowVisible(window_) && !IsIconic(window_); }
  // Reads where the window is and how big; when its size changed, chooses
  // the area in it again and makes the picture anew (`resized`: the area
  // changed). False with the reason; `refused` then says whether the
  // request no longer fits the window (rather than a failed call).
  bool FollowWindow(bool* resized, bool* refused, std::string* error);
  bool Grab(std::string* error);
  CaptureStatus Closed(std::string* message) const {
    *message = "window " + Name() + " was closed";
    return CaptureStatus::kEnded;
  }
  std::string Name() const { return WindowText({IdOf(window_), title_, {}}); }

  const ScreenRequest request_;
  const HWND window_;
  const std::string title_;
  DWORD thread_ = 0;   // of the window, to notice a handle given to another window
  DWORD process_ = 0;
  CaptureLayout layout_;
  RECT rect_{};        // the window on the screen, as last read
  DibSection picture_; // the whole window
  WindowGrab grab_ = WindowGrab::kPrintWindow;
  // A pixel value no GDI drawing leaves (see Grab).
  static constexpr uint32_t kUntouchedPixel = 0xa5c3e1f7;
  bool print_window_checked_ = false;  // the first PrintWindow was seen to draw
  GrabKind last_grab_ = GrabKind::kFull;
  I420Converter converter_;
};

bool WinWindowSource::Open(OpenError* error) {
  thread_ = GetWindowThreadProcessId(window_, &process_);
  if (thread_ == 0) {
    *error = {OpenFailure::kInvalidRequest, "no window " + request_.window + " on the desktop"};
    return false;
  }
  if (!Shown()) {
    *error = {OpenFailure::kInvalidRequest, "window " + Name() + " is not shown"};
    return false;
  }
  bool refused = false;
  std::string message;
  if (!FollowWindow(/*resized=*/nullptr, &refused, &message)) {
    *error = {refused ? OpenFailure::kInvalidRequest : OpenFailure::kUnavailable, message};
    return false;
  }
  return true;
}

bool WinWindowSource::Exists() const {
  if (!IsWindow(window_)) return false;
  DWORD process = 0;
  return GetWindowThreadProcessId(window_, &process) == thread_ && process == process_;
}

bool WinWindowSource::FollowWindow(bool* resized, bool* refused, std::string* error) {
  *refused = false;
  RECT rect{};
  if (!GetWindowRect(window_, &rect)) {
    *error = LastErrorText("GetWindowRect");
    return false;
  }
  rect_ = rect;
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  if (picture_.bits() != nullptr && width == picture_.width() && height == picture_.height()) {
    return true;
  }
  bool changed = false;
  if (!layout_.Choose({0, 0, width, height}, {}, &changed, error)) {
    *error = "window " + Name() + ": " + *error;
    *refused = true;
    return false;
  }
  if (!picture_.Create(nullptr, width, height, error)) return false;
  if (resized != nullptr) *resized = changed;
  return true;
}

bool WinWindowSource::Grab(std::string* error) {
  if (grab_ == WindowGrab::kPrintWindow && !print_window_checked_) {
    // PrintWindow may report success and draw nothing: Wine's asks the
    // window to paint into a device context of this process, which a window
    // of another process cannot use, and the picture stays as it was. The
    // first grab is made over a marker that GDI never writes (it leaves the
    // fourth byte 0); a picture that is all marker afterwards counts as a
    // failed PrintWindow, and the window DC is read instead.
    print_window_checked_ = true;
    const size_t words = static_cast<size_t>(picture_.width()) * picture_.height();
    auto* pixels = reinterpret_cast<uint32_t*>(picture_.bits());
    std::fill(pixels, pixels + words, kUntouchedPixel);
    if (GrabWindow(window_, grab_, picture_, error)) {
      if (std::any_of(pixels, pixels + words, [](uint32_t p) { return p != kUntouchedPixel; })) {
        return true;
      }
      *error = "PrintWindow drew nothing";
    }
  } else if (GrabWindow(window_, grab_, picture_, error)) {
    return true;
  }
  if (grab_ != WindowGrab::kPrintWindow) return false;
  // Said once: the window DC is read from here on.
  warnings_.push_back("PrintWindow failed for window " + Name() + " (" + *error +
                      "): capturing its window DC with BitBlt, covered parts show what covers "
                      "them");
  grab_ = WindowGrab::kWindowDc;
  return GrabWindow(window_, grab_, picture_, error);
}

CaptureStatus WinWindowSource::Capture(uint32_t number, VexaVideoFrame* frame,
                                       std::string* message) {
  if (!Exists()) return Closed(message);
  const int64_t time_ns = CaptureClockNs();
  if (!Shown()) {
    last_grab_ = GrabKind::kNone;
    if (converter_.Repeat(number, time_ns, frame)) return CaptureStatus::kUnchanged;
    *message = "window " + Name() + " was hidden before its first picture";
    return CaptureStatus::kFailed;
  }
  bool resized = false;
  bool refused = false;
  if (!FollowWindow(&resized, &refused, message)) {
    if (!Exists()) return Closed(message);
    if (refused) *message = ScreenChangedError(*message);
    return CaptureStatus::kFailed;
  }
  if (!Grab(message)) return Exists() ? CaptureStatus::kFailed : Closed(message);
  if (request_.cursor) DrawCursor(picture_.dc(), {rect_.left, rect_.top});
  const CaptureArea& area = layout_.area();
  const uint8_t* pixels = picture_.bits() + static_cast<std::size_t>(area.y) * picture_.stride() +
                          static_cast<std::size_t>(area.x) * 4;
  if (!converter_.ConvertFrame(pixels, picture_.stride(), layout_, number, time_ns, frame,
                               message)) {
    return CaptureStatus::kFailed;
  }
  last_grab_ = GrabKind::kFull;
  return resized ? CaptureStatus::kResized : CaptureStatus::kFrame;
}

CaptureDescription WinWindowSource::Describe() const {
  CaptureDescription description = layout_.Describe();
  description.source = "window";
  description.backend = WindowGrabName(grab_);
  description.cursor = request_.cursor;
  description.window_id = IdOf(window_);
  description.window_title = title_;
  return description;
}

}  // namespace

std::unique_ptr<CaptureSource> OpenWindowSource(const ScreenRequest& request, OpenError* error) {
  std::vector<WindowInfo> windows;
  std::string message;
  if (!ListWindows(request.display, &windows, &message)) {
    *error = {OpenFailure::kUnavailable, message};
    return nullptr;
  }
  WindowInfo chosen;
  if (!ChooseWindow(windows, request.window, &chosen, &message)) {
    // Any window may be named by its handle, listed or not.
    uint64_t id = 0;
    if (!ParseWindowId(request.window, &id)) {
      *error = {OpenFailure::kInvalidRequest, message};
      return nullptr;
    }
    chosen.id = id;
    char title[512] = {};
    if (IsWindow(reinterpret_cast<HWND>(static_cast<uintptr_t>(id)))) {
      GetWindowTextA(reinterpret_cast<HWND>(static_cast<uintptr_t>(id)), title, sizeof(title));
    }
    chosen.title = title;
  }
  auto source = std::make_unique<WinWindowSource>(
      request, reinterpret_cast<HWND>(static_cast<uintptr_t>(chosen.id)), chosen.title);
  if (!source->Open(error)) return nullptr;
  return source;
}

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor
