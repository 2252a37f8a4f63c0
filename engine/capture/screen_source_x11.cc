// The Linux screen source: the X11 root window read through MIT-SHM into one
// reused shared image (XGetImage as a logged fallback), the pointer from
// XFixes drawn in, monitors from RandR, BGRA to I420 with libyuv.
//
// Xlib ends the process on a lost connection unless told otherwise, and on
// any protocol error unless an error handler is set. Both handlers are
// process-wide; they are set once, record what happened for the thread and
// display concerned, and return. A lost display then fails every later call
// on it quickly, and the source reports the loss instead of taking the
// process down.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "capture/capture_area.h"
#include "capture/capture_source.h"
#include "capture/i420_converter.h"

namespace talvor {
namespace vexa {
namespace rtc {
namespace {

// The last protocol error on this thread's requests (0: none). Xlib calls the
// error handler on the thread that made the request.
thread_local int t_last_x_error = 0;

int RecordXError(Display* /*display*/, XErrorEvent* event) {
  t_last_x_error = event->error_code;
  return 0;
}

// Called first on a lost connection; the per-display exit handler follows.
int QuietIOError(Display* /*display*/) { return 0; }

void InstallErrorHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    XSetErrorHandler(&RecordXError);
    XSetIOErrorHandler(&QuietIOError);
  });
}

// Returning leaves the display in its error state: Xlib then fails every
// request on it at once instead of exiting.
void MarkDisplayLost(Display* /*display*/, void* lost_flag) {
  static_cast<std::atomic<bool>*>(lost_flag)->store(true);
}

std::string XErrorText(Display* display, int code) {
  char text[256] = {};
  XGetErrorText(display, code, text, sizeof(text));
  return std::string(text) + " (X error " + std::to_string(code) + ")";
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class X11ScreenSource : public CaptureSource {
 public:
  explicit X11ScreenSource(const ScreenRequest& request) : request_(request) {}
  ~X11ScreenSource() override { Close(); }

  bool Open(OpenError* error);
  CaptureStatus Capture(uint32_t number, VexaVideoFrame* frame, std::string* message) override;
  CaptureDescription Describe() const override;

 private:
  // Reads the screen and monitor geometry and picks the area.
  bool ResolveArea(CaptureArea* area, std::string* monitor_name, std::string* error);
  // (Re)creates the image for area_; false with a message on failure.
  bool CreateImage(std::string* error);
  void DestroyImage();
  // Handles queued events; returns true when the screen changed size.
  bool TakeScreenChanges();
  bool Grab(std::string* error);
  void DrawCursor();
  void Close();
  std::string LostMessage() const {
    return "the connection to X display " + display_name_ + " was lost";
  }

  const ScreenRequest request_;
  std::string display_name_;
  Display* display_ = nullptr;
  Window root_ = 0;
  std::atomic<bool> lost_{false};

  bool use_shm_ = false;
  XShmSegmentInfo shm_{};
  bool shm_attached_ = false;
  XImage* image_ = nullptr;

  bool have_randr_ = false;
  int randr_event_base_ = 0;
  bool have_xfixes_ = false;
  bool cursor_ = false;
  unsigned long cursor_serial_ = 0;  // of the cached cursor picture
  std::vector<uint32_t> cursor_pixels_;  // premultiplied B, G, R, A
  int cursor_width_ = 0;
  int cursor_height_ = 0;
  int cursor_xhot_ = 0;
  int cursor_yhot_ = 0;

  CaptureArea area_;
  std::string monitor_name_;
  int out_width_ = 0;
  int out_height_ = 0;
  I420Converter converter_;
};

bool X11ScreenSource::Open(OpenError* error) {
  InstallErrorHandlers();
  const char* name = request_.display.empty() ? std::getenv("DISPLAY") : request_.display.c_str();
  if (name == nullptr || name[0] == '\0') {
    *error = {OpenFailure::kUnavailable, "no X display: DISPLAY is not set and none was given"};
    return false;
  }
  display_name_ = name;
  display_ = XOpenDisplay(name);
  if (display_ == nullptr) {
    *error = {OpenFailure::kUnavailable, "cannot open X display " + display_name_};
    return false;
  }
  XSetIOErrorExitHandler(display_, &MarkDisplayLost, &lost_);
  root_ = DefaultRootWindow(display_);

  int event_base = 0;
  int error_base = 0;
  have_randr_ = XRRQueryExtension(display_, &randr_event_base_, &error_base) != 0;
  if (have_randr_) XRRSelectInput(display_, root_, RRScreenChangeNotifyMask);
  have_xfixes_ = XFixesQueryExtension(display_, &event_base, &error_base) != 0;
  cursor_ = request_.cursor && have_xfixes_;
  if (request_.cursor && !have_xfixes_) {
    warnings_.push_back("X display " + display_name_ +
                        " has no XFixes extension: the pointer is not drawn");
  }

  std::string message;
  if (!ResolveArea(&area_, &monitor_name_, &message)) {
    *error = {lost_.load() ? OpenFailure::kUnavailable : OpenFailure::kInvalidRequest, message};
    return false;
  }
  out_width_ = request_.width != 0 ? request_.width : area_.width;
  out_height_ = request_.height != 0 ? request_.height : area_.height;

  use_shm_ = XShmQueryExtension(display_) != 0;
  if (!use_shm_) {
    warnings_.push_back("X display " + display_name_ +
                        " has no MIT-SHM extension: capturing with XGetImage, much slower");
  }
  if (!CreateImage(&message) && use_shm_ && !lost_.load()) {
    // A server that cannot attach our segment (e.g. another machine's).
    warnings_.push_back("MIT-SHM failed on X display " + display_name_ + " (" + message +
                        "): capturing with XGetImage, much slower");
    use_shm_ = false;
    if (CreateImage(&message)) message.clear();
  } else {
    message.clear();
  }
  if (!message.empty() || lost_.load()) {
    *error = {OpenFailure::kUnavailable, lost_.load() ? LostMessage() : message};
    return false;
  }
  return true;
}

bool X11ScreenSource::ResolveArea(CaptureArea* area, std::string* monitor_name,
                                  std::string* error) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display_, root_, &attributes) == 0 || lost_.load()) {
    *error = lost_.load() ? LostMessage() : "cannot read the root window of " + display_name_;
    return false;
  }
  const CaptureArea screen{0, 0, attributes.width, attributes.height};
  std::vector<MonitorInfo> monitors;
  if (request_.monitor >= 0) {
    if (!have_randr_) {
      *error = "X display " + display_name_ + " has no RandR extension: no monitors to choose from";
      return false;
    }
    int count = 0;
    XRRMonitorInfo* list = XRRGetMonitors(display_, root_, True, &count);
    for (int i = 0; list != nullptr && i < count; ++i) {
      char* atom_name = XGetAtomName(display_, list[i].name);
      monitors.push_back({atom_name != nullptr ? atom_name : "",
                          {list[i].x, list[i].y, list[i].width, list[i].height}});
      if (atom_name != nullptr) XFree(atom_name);
    }
    if (list != nullptr) XRRFreeMonitors(list);
    if (lost_.load()) {
      *error = LostMessage();
      return false;
    }
  }
  if (!ResolveCaptureArea(screen, monitors, request_, area, error)) return false;
  // A monitor may reach past the screen's edge; only the screen can be read.
  if (static_cast<int64_t>(area->x) + area->width > screen.width ||
      static_cast<int64_t>(area->y) + area->height > screen.height || area->x < 0 || area->y < 0) {
    *error = "the area " + AreaText(*area) + " reaches past the screen " + AreaText(screen);
    return false;
  }
  *monitor_name = request_.monitor >= 0 ? monitors[static_cast<std::size_t>(request_.monitor)].name
                                        : std::string();
  return true;
}

bool X11ScreenSource::CreateImage(std::string* error) {
  DestroyImage();
  Visual* visual = DefaultVisual(display_, DefaultScreen(display_));
  const int depth = DefaultDepth(display_, DefaultScreen(display_));
  if (use_shm_) {
    image_ = XShmCreateImage(display_, visual, static_cast<unsigned>(depth), ZPixmap, nullptr,
                             &shm_, static_cast<unsigned>(area_.width),
                             static_cast<unsigned>(area_.height));
    if (image_ == nullptr) {
      *error = "XShmCreateImage failed";
      return false;
    }
    shm_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * image_->height,
                        IPC_CREAT | 0600);
    if (shm_.shmid < 0) {
      *error = std::string("shmget failed: ") + std::strerror(errno);
      DestroyImage();
      return false;
    }
    void* address = shmat(shm_.shmid, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      *error = std::string("shmat failed: ") + std::strerror(errno);
      shmctl(shm_.shmid, IPC_RMID, nullptr);
      shm_.shmid = -1;
      DestroyImage();
      return false;
    }
    shm_.shmaddr = image_->data = static_cast<char*>(address);
    shm_.readOnly = False;
    t_last_x_error = 0;
    const bool attached = XShmAttach(display_, &shm_) != 0;
    XSync(display_, False);
    // Marked for removal now: it goes away with the last detach, even if this
    // process dies.
    shmctl(shm_.shmid, IPC_RMID, nullptr);
    if (!attached || t_last_x_error != 0 || lost_.load()) {
      *error = lost_.load() ? LostMessage()
                            : "XShmAttach failed: " + XErrorText(display_, t_last_x_error);
      DestroyImage();
      return false;
    }
    shm_attached_ = true;
  } else {
    // An image of the area's size for XGetSubImage to fill again and again.
    const std::size_t stride = static_cast<std::size_t>(area_.width) * 4;
    char* data = static_cast<char*>(std::calloc(stride * static_cast<std::size_t>(area_.height), 1));
    image_ = XCreateImage(display_, visual, static_cast<unsigned>(depth), ZPixmap, 0, data,
                          static_cast<unsigned>(area_.width), static_cast<unsigned>(area_.height),
                          32, static_cast<int>(stride));
    if (image_ == nullptr) {
      std::free(data);
      *error = "XCreateImage failed";
      return false;
    }
  }
  // libyuv reads B, G, R, A bytes: a 32-bit little-endian pixel with red in
  // the high byte, which is every common 24-bit TrueColor visual.
  if (image_->bits_per_pixel != 32 || image_->byte_order != LSBFirst ||
      image_->red_mask != 0xff0000 || image_->green_mask != 0xff00 || image_->blue_mask != 0xff) {
    *error = "unsupported screen pixel format (depth " + std::to_string(depth) + ", " +
             std::to_string(image_->bits_per_pixel) + " bits per pixel)";
    DestroyImage();
    return false;
  }
  return true;
}

void X11ScreenSource::DestroyImage() {
  if (shm_attached_) {
    if (!lost_.load()) XShmDetach(display_, &shm_);
    shm_attached_ = false;
  }
  if (image_ != nullptr) {
    if (use_shm_) image_->data = nullptr;  // the segment, released below
    XDestroyImage(image_);
    image_ = nullptr;
  }
  if (shm_.shmaddr != nullptr) {
    if (!lost_.load()) XSync(display_, False);  // the server has detached before we do
    shmdt(shm_.shmaddr);
    shm_.shmaddr = nullptr;
  }
  shm_.shmid = -1;
}

void X11ScreenSource::Close() {
  if (display_ == nullptr) return;
  DestroyImage();
  XCloseDisplay(display_);
  display_ = nullptr;
}

bool X11ScreenSource::TakeScreenChanges() {
  bool changed = false;
  while (!lost_.load() && XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (have_randr_ && event.type == randr_event_base_ + RRScreenChangeNotify) {
      XRRUpdateConfiguration(&event);
      changed = true;
    }
  }
  return changed;
}

bool X11ScreenSource::Grab(std::string* error) {
  t_last_x_error = 0;
  bool ok = false;
  if (use_shm_) {
    ok = XShmGetImage(display_, root_, image_, area_.x, area_.y, AllPlanes) != 0;
  } else {
    ok = XGetSubImage(display_, root_, area_.x, area_.y, static_cast<unsigned>(area_.width),
                      static_cast<unsigned>(area_.height), AllPlanes, ZPixmap, image_, 0,
                      0) != nullptr;
  }
  if (lost_.load()) {
    *error = LostMessage();
    return false;
  }
  if (!ok || t_last_x_error != 0) {
    *error = std::string(use_shm_ ? "XShmGetImage" : "XGetImage") + " failed for " +
             AreaText(area_) +
             (t_last_x_error != 0 ? ": " + XErrorText(display_, t_last_x_error) : std::string());
    return false;
  }
  return true;
}

void X11ScreenSource::DrawCursor() {
  XFixesCursorImage* cursor = XFixesGetCursorImage(display_);
  if (cursor == nullptr) return;
  if (cursor->cursor_serial != cursor_serial_ || cursor_pixels_.empty()) {
    // XFixes hands 32-bit ARGB values in unsigned longs (64 bits on LP64).
    cursor_width_ = cursor->width;
    cursor_height_ = cursor->height;
    cursor_pixels_.resize(static_cast<std::size_t>(cursor_width_) * cursor_height_);
    for (std::size_t i = 0; i < cursor_pixels_.size(); ++i) {
      cursor_pixels_[i] = static_cast<uint32_t>(cursor->pixels[i]);
    }
    cursor_serial_ = cursor->cursor_serial;
  }
  cursor_xhot_ = cursor->xhot;
  cursor_yhot_ = cursor->yhot;
  const int left = cursor->x - cursor_xhot_ - area_.x;
  const int top = cursor->y - cursor_yhot_ - area_.y;
  XFree(cursor);

  auto* base = reinterpret_cast<uint8_t*>(image_->data);
  for (int row = 0; row < cursor_height_; ++row) {
    const int y = top + row;
    if (y < 0 || y >= area_.height) continue;
    uint8_t* line = base + static_cast<std::size_t>(y) * image_->bytes_per_line;
    for (int column = 0; column < cursor_width_; ++column) {
      const int x = left + column;
      if (x < 0 || x >= area_.width) continue;
      const uint32_t pixel = cursor_pixels_[static_cast<std::size_t>(row) * cursor_width_ + column];
      const uint32_t alpha = pixel >> 24;
      if (alpha == 0) continue;
      uint8_t* target = line + static_cast<std::size_t>(x) * 4;
      // Premultiplied: result = cursor + screen * (1 - alpha).
      for (int channel = 0; channel < 3; ++channel) {
        const uint32_t source = (pixel >> (8 * channel)) & 0xff;
        const uint32_t blended = source + (target[channel] * (255 - alpha) + 127) / 255;
        target[channel] = static_cast<uint8_t>(blended > 255 ? 255 : blended);
      }
    }
  }
}

CaptureStatus X11ScreenSource::Capture(uint32_t number, VexaVideoFrame* frame,
                                       std::string* message) {
  if (lost_.load()) {
    *message = LostMessage();
    return CaptureStatus::kFailed;
  }
  bool resized = false;
  if (TakeScreenChanges()) {
    CaptureArea area;
    std::string monitor_name;
    if (!ResolveArea(&area, &monitor_name, message)) {
      *message = "the screen changed and the capture cannot go on: " + *message;
      return CaptureStatus::kFailed;
    }
    if (area != area_) {
      area_ = area;
      monitor_name_ = monitor_name;
      if (request_.width == 0) out_width_ = area_.width;
      if (request_.height == 0) out_height_ = area_.height;
      if (!CreateImage(message)) return CaptureStatus::kFailed;
      resized = true;
    }
  }
  if (!Grab(message)) {
    // The screen may have shrunk under an area that still fits the old one:
    // the change event is then on its way. Look once more before giving up.
    if (lost_.load()) return CaptureStatus::kFailed;
    XSync(display_, False);
    if (!TakeScreenChanges()) return CaptureStatus::kFailed;
    return Capture(number, frame, message) == CaptureStatus::kFailed ? CaptureStatus::kFailed
                                                                      : CaptureStatus::kResized;
  }
  const int64_t time_ns = NowNs();
  if (cursor_) DrawCursor();
  if (lost_.load()) {
    *message = LostMessage();
    return CaptureStatus::kFailed;
  }
  if (!converter_.Convert(reinterpret_cast<const uint8_t*>(image_->data), image_->bytes_per_line,
                          area_.width, area_.height, out_width_, out_height_, frame)) {
    *message = "libyuv could not convert " + AreaText(area_) + " to " +
               std::to_string(out_width_) + "x" + std::to_string(out_height_);
    return CaptureStatus::kFailed;
  }
  frame->frame_number = number;
  frame->capture_time_ns = time_ns;
  frame->rotation = 0;
  return resized ? CaptureStatus::kResized : CaptureStatus::kFrame;
}

CaptureDescription X11ScreenSource::Describe() const {
  CaptureDescription description;
  description.source = "screen";
  description.backend = use_shm_ ? "mit-shm" : "xgetimage";
  description.display = display_name_;
  description.monitor = request_.monitor;
  description.monitor_name = monitor_name_;
  description.area = area_;
  description.width = out_width_;
  description.height = out_height_;
  description.cursor = cursor_;
  return description;
}

}  // namespace

std::unique_ptr<CaptureSource> OpenScreenSource(const ScreenRequest& request, OpenError* error) {
  auto source = std::make_unique<X11ScreenSource>(request);
  if (!source->Open(error)) return nullptr;
  return source;
}

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor
