// The Linux screen source: the X11 root window, or one window's own pixmap
// through XComposite, read through MIT-SHM into one reused shared image
// (XGetImage as a logged fallback), the pointer from XFixes drawn in,
// monitors from RandR, BGRA to I420 with libyuv.
//
// XDamage says which parts changed: a still picture is not read or
// converted again (the frame repeats the last picture), and small changes
// are read and converted alone. The whole area is still read at least once
// a second, for servers whose damage reports miss changes.
//
// Xlib's error handlers (x11_errors.h) record errors and return. A lost
// display then fails every later call on it quickly, and the source reports
// the loss instead of taking the process down.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "capture/capture_area.h"
#include "capture/capture_source.h"
#include "capture/damage_plan.h"
#include "capture/i420_converter.h"
#include "capture/window_list.h"
#include "capture/x11_errors.h"

namespace talvor {
namespace vexa {
namespace rtc {
namespace {

// Returning leaves the display in its error state: Xlib then fails every
// request on it at once instead of exiting.
void MarkDisplayLost(Display* /*display*/, void* lost_flag) {
  static_cast<std::atomic<bool>*>(lost_flag)->store(true);
}

// A shared-memory segment that the server writes images into.
class SharedSegment {
 public:
  ~SharedSegment() { Detach(); }
  // Creates a segment of `bytes` and has the server attach it. False with a
  // message on failure, nothing left behind.
  bool Attach(Display* display, std::size_t bytes, const std::atomic<bool>& lost,
              std::string* error);
  void Detach();
  XShmSegmentInfo* info() { return &info_; }
  char* data() const { return info_.shmaddr; }

 private:
  Display* display_ = nullptr;
  const std::atomic<bool>* lost_ = nullptr;
  XShmSegmentInfo info_{};
  bool attached_ = false;
};

bool SharedSegment::Attach(Display* display, std::size_t bytes, const std::atomic<bool>& lost,
                           std::string* error) {
  Detach();
  display_ = display;
  lost_ = &lost;
  info_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (info_.shmid < 0) {
    *error = std::string("shmget failed: ") + std::strerror(errno);
    return false;
  }
  void* address = shmat(info_.shmid, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    *error = std::string("shmat failed: ") + std::strerror(errno);
    shmctl(info_.shmid, IPC_RMID, nullptr);
    info_.shmid = -1;
    return false;
  }
  info_.shmaddr = static_cast<char*>(address);
  info_.readOnly = False;
  ClearXError();
  const bool attached = XShmAttach(display, &info_) != 0;
  XSync(display, False);
  // Marked for removal now: it goes away with the last detach, even if this
  // process dies.
  shmctl(info_.shmid, IPC_RMID, nullptr);
  if (!attached || LastXError() != 0 || lost.load()) {
    *error = lost.load() ? "the connection to the X display was lost"
                         : "XShmAttach failed: " + XErrorText(display, LastXError());
    Detach();
    return false;
  }
  attached_ = true;
  return true;
}

void SharedSegment::Detach() {
  const bool connected = display_ != nullptr && lost_ != nullptr && !lost_->load();
  if (attached_ && connected) XShmDetach(display_, &info_);
  attached_ = false;
  if (info_.shmaddr != nullptr) {
    if (connected) XSync(display_, False);  // the server has detached before we do
    shmdt(info_.shmaddr);
    info_.shmaddr = nullptr;
  }
  info_.shmid = -1;
}

class X11ScreenSource : public CaptureSource {
 public:
  explicit X11ScreenSource(const ScreenRequest& request) : request_(request), layout_(request) {}
  ~X11ScreenSource() override { Close(); }

  bool Open(OpenError* error);
  CaptureStatus Capture(uint32_t number, VexaVideoFrame* frame, std::string* message) override;
  CaptureDescription Describe() const override;
  GrabKind LastGrab() const override { return last_grab_; }

 private:
  // Finds the requested window, redirects it and names its pixmap.
  bool OpenWindow(OpenError* error);
  // Names the window's current pixmap (a new one after every resize and
  // map); false with a message when the window has none.
  bool NameWindowPixmap(std::string* error);
  // Reads the screen (or window) and monitor geometry and chooses the area
  // from it.
  bool ChooseArea(bool* changed, std::string* error);
  // (Re)creates the images for the layout's area; false with a message on
  // failure.
  bool CreateImage(std::string* error);
  void DestroyImage();
  // Handles queued events; returns true when the screen or the window
  // changed size.
  bool TakeScreenChanges();
  // The changed rectangles reported since the last call, relative to the
  // area.
  std::vector<CaptureArea> TakeDamage();
  // The pointer's rectangle relative to the area (empty when not drawn).
  CaptureArea CursorRect();
  bool Grab(const GrabPlan& plan, std::string* error);
  bool GrabRect(const CaptureArea& rect);
  void DrawCursor();
  void Close();
  std::string LostMessage() const {
    return "the connection to X display " + display_name_ + " was lost";
  }
  std::string WindowName() const { return WindowText({window_, window_title_, {}}); }
  Drawable Source() const { return window_ != 0 ? window_pixmap_ : root_; }

  const ScreenRequest request_;
  std::string display_name_;
  Display* display_ = nullptr;
  Window root_ = 0;
  std::atomic<bool> lost_{false};
  Visual* visual_ = nullptr;
  int depth_ = 0;

  // One window instead of the screen.
  Window window_ = 0;
  std::string window_title_;
  Pixmap window_pixmap_ = 0;
  bool window_shown_ = true;   // mapped: it has a pixmap to read
  bool window_closed_ = false;

  bool use_shm_ = false;
  SharedSegment image_segment_;
  SharedSegment scratch_segment_;  // partial reads land here first
  XImage* image_ = nullptr;

  bool have_randr_ = false;
  int randr_event_base_ = 0;
  bool have_xfixes_ = false;
  bool cursor_ = false;
  unsigned long cursor_serial_ = 0;  // of the cached cursor picture
  std::vector<uint32_t> cursor_pixels_;  // premultiplied B, G, R, A
  int cursor_width_ = 0;
  int cursor_height_ = 0;
  int cursor_left_ = 0;  // of the pointer's picture, relative to the area
  int cursor_top_ = 0;
  CaptureArea drawn_cursor_;  // where the pointer was drawn last

  bool have_damage_ = false;
  int damage_event_base_ = 0;
  Damage damage_ = 0;
  XserverRegion damage_region_ = 0;
  bool damaged_ = true;  // a damage report came since the last look
  DamagePlanner planner_;
  GrabKind last_grab_ = GrabKind::kFull;
  bool have_frame_ = false;

  CaptureLayout layout_;
  I420Converter converter_;
};

bool X11ScreenSource::Open(OpenError* error) {
  InstallXErrorHandlers();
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
  visual_ = DefaultVisual(display_, DefaultScreen(display_));
  depth_ = DefaultDepth(display_, DefaultScreen(display_));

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
  if (!request_.window.empty() && !OpenWindow(error)) return false;

  std::string message;
  if (!ChooseArea(/*changed=*/nullptr, &message)) {
    *error = {lost_.load() ? OpenFailure::kUnavailable : OpenFailure::kInvalidRequest, message};
    return false;
  }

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

  // Damage reports need XFixes regions to be fetched through.
  have_damage_ = have_xfixes_ && XDamageQueryExtension(display_, &damage_event_base_,
                                                       &error_base) != 0;
  if (have_damage_) {
    damage_ = XDamageCreate(display_, window_ != 0 ? window_ : root_, XDamageReportNonEmpty);
    damage_region_ = XFixesCreateRegion(display_, nullptr, 0);
  } else {
    warnings_.push_back("X display " + display_name_ +
                        " has no DAMAGE extension: every frame reads the whole area");
  }
  return true;
}

bool X11ScreenSource::OpenWindow(OpenError* error) {
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (XCompositeQueryExtension(display_, &event_base, &error_base) == 0 ||
      XCompositeQueryVersion(display_, &major, &minor) == 0 || (major == 0 && minor < 2)) {
    *error = {OpenFailure::kUnavailable,
              "X display " + display_name_ + " has no Composite extension 0.2: no window capture"};
    return false;
  }
  std::vector<WindowInfo> windows;
  std::string message;
  if (!ListWindows(display_name_, &windows, &message)) {
    *error = {OpenFailure::kUnavailable, message};
    return false;
  }
  WindowInfo chosen;
  uint64_t id = 0;
  if (!ChooseWindow(windows, request_.window, &chosen, &message)) {
    // Any window of the display may be named by its id, listed or not.
    if (!ParseWindowId(request_.window, &id)) {
      *error = {OpenFailure::kInvalidRequest, message};
      return false;
    }
    chosen.id = id;
  }
  window_ = static_cast<Window>(chosen.id);
  XWindowAttributes attributes{};
  ClearXError();
  if (XGetWindowAttributes(display_, window_, &attributes) == 0 || LastXError() != 0) {
    *error = {OpenFailure::kInvalidRequest, "no window " + request_.window + " on X display " +
                                                display_name_};
    window_ = 0;
    return false;
  }
  window_title_ = chosen.title;
  if (attributes.map_state != IsViewable) {
    *error = {OpenFailure::kInvalidRequest, "window " + WindowName() + " is not shown"};
    window_ = 0;
    return false;
  }
  visual_ = attributes.visual;
  depth_ = attributes.depth;
  XSelectInput(display_, window_, StructureNotifyMask);
  // Automatic redirection keeps the window on the screen and gives it a
  // pixmap of its own: covered parts are painted there all the same.
  XCompositeRedirectWindow(display_, window_, CompositeRedirectAutomatic);
  if (!NameWindowPixmap(&message)) {
    *error = {OpenFailure::kInvalidRequest, message};
    window_ = 0;
    return false;
  }
  return true;
}

bool X11ScreenSource::NameWindowPixmap(std::string* error) {
  if (window_pixmap_ != 0) XFreePixmap(display_, window_pixmap_);
  ClearXError();
  window_pixmap_ = XCompositeNameWindowPixmap(display_, window_);
  XSync(display_, False);
  if (LastXError() != 0 || lost_.load()) {
    *error = lost_.load() ? LostMessage()
                          : "window " + WindowName() + " has no picture to read: " +
                                XErrorText(display_, LastXError());
    window_pixmap_ = 0;
    return false;
  }
  return true;
}

bool X11ScreenSource::ChooseArea(bool* changed, std::string* error) {
  XWindowAttributes attributes{};
  const Window measured = window_ != 0 ? window_ : root_;
  if (XGetWindowAttributes(display_, measured, &attributes) == 0 || lost_.load()) {
    *error = lost_.load() ? LostMessage()
             : window_ != 0 ? "cannot read window " + WindowName()
                            : "cannot read the root window of " + display_name_;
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
  return layout_.Choose(screen, monitors, changed, error);
}

bool X11ScreenSource::CreateImage(std::string* error) {
  DestroyImage();
  const CaptureArea& area = layout_.area();
  if (use_shm_) {
    image_ = XShmCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr,
                             image_segment_.info(), static_cast<unsigned>(area.width),
                             static_cast<unsigned>(area.height));
    if (image_ == nullptr) {
      *error = "XShmCreateImage failed";
      return false;
    }
    const std::size_t bytes = static_cast<std::size_t>(image_->bytes_per_line) * image_->height;
    if (!image_segment_.Attach(display_, bytes, lost_, error) ||
        !scratch_segment_.Attach(display_, bytes, lost_, error)) {
      if (lost_.load()) *error = LostMessage();
      DestroyImage();
      return false;
    }
    image_->data = image_segment_.data();
  } else {
    // An image of the area's size for XGetSubImage to fill again and again.
    const std::size_t stride = static_cast<std::size_t>(area.width) * 4;
    char* data = static_cast<char*>(std::calloc(stride * static_cast<std::size_t>(area.height), 1));
    image_ = XCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0, data,
                          static_cast<unsigned>(area.width), static_cast<unsigned>(area.height),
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
    *error = "unsupported screen pixel format (depth " + std::to_string(depth_) + ", " +
             std::to_string(image_->bits_per_pixel) + " bits per pixel)";
    DestroyImage();
    return false;
  }
  planner_.ForceFull();
  have_frame_ = false;
  return true;
}

void X11ScreenSource::DestroyImage() {
  if (image_ != nullptr) {
    if (use_shm_) image_->data = nullptr;  // the segment, released below
    XDestroyImage(image_);
    image_ = nullptr;
  }
  image_segment_.Detach();
  scratch_segment_.Detach();
}

void X11ScreenSource::Close() {
  if (display_ == nullptr) return;
  DestroyImage();
  if (!lost_.load()) {
    // A closed window took its damage object and pixmap name with it: the
    // errors that freeing them again gives are recorded and ignored.
    if (damage_ != 0) XDamageDestroy(display_, damage_);
    if (damage_region_ != 0) XFixesDestroyRegion(display_, damage_region_);
    if (window_pixmap_ != 0) XFreePixmap(display_, window_pixmap_);
    if (window_ != 0 && !window_closed_) {
      XCompositeUnredirectWindow(display_, window_, CompositeRedirectAutomatic);
    }
    XSync(display_, False);
  }
  XCloseDisplay(display_);
  display_ = nullptr;
}

bool X11ScreenSource::TakeScreenChanges() {
  bool changed = false;
  while (!lost_.load() && XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (have_damage_ && event.type == damage_event_base_ + XDamageNotify) {
      damaged_ = true;
    } else if (have_randr_ && event.type == randr_event_base_ + RRScreenChangeNotify) {
      XRRUpdateConfiguration(&event);
      if (window_ == 0) changed = true;
    } else if (window_ != 0 && event.xany.window == window_) {
      switch (event.type) {
        case DestroyNotify:
          window_closed_ = true;
          break;
        case UnmapNotify:
          window_shown_ = false;
          break;
        case MapNotify:
        case ConfigureNotify:
          // Mapping and resizing give the window a new pixmap; a move keeps
          // it, but is rare enough to be handled alike.
          window_shown_ = true;
          changed = true;
          break;
        default:
          break;
      }
    }
  }
  return changed;
}

std::vector<CaptureArea> X11ScreenSource::TakeDamage() {
  std::vector<CaptureArea> rects;
  if (!have_damage_ || !damaged_) return rects;
  damaged_ = false;
  // Takes the damage and empties it: the next change sends a new report.
  XDamageSubtract(display_, damage_, None, damage_region_);
  int count = 0;
  XRectangle* list = XFixesFetchRegion(display_, damage_region_, &count);
  // Screen damage is in root coordinates; a window's in its own, as its area.
  const CaptureArea& area = layout_.area();
  for (int i = 0; list != nullptr && i < count; ++i) {
    rects.push_back({list[i].x - area.x, list[i].y - area.y, list[i].width, list[i].height});
  }
  if (list != nullptr) XFree(list);
  return rects;
}

CaptureArea X11ScreenSource::CursorRect() {
  if (!cursor_) return {};
  XFixesCursorImage* cursor = XFixesGetCursorImage(display_);
  if (cursor == nullptr) return {};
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
  int origin_x = layout_.area().x;
  int origin_y = layout_.area().y;
  if (window_ != 0) {
    // The pointer is in root coordinates; the window may have moved.
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window_, root_, 0, 0, &x, &y, &child);
    origin_x += x;
    origin_y += y;
  }
  cursor_left_ = cursor->x - cursor->xhot - origin_x;
  cursor_top_ = cursor->y - cursor->yhot - origin_y;
  XFree(cursor);
  return {cursor_left_, cursor_top_, cursor_width_, cursor_height_};
}

bool X11ScreenSource::GrabRect(const CaptureArea& rect) {
  const CaptureArea& area = layout_.area();
  XImage* part = nullptr;
  if (use_shm_) {
    part = XShmCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap,
                           scratch_segment_.data(), scratch_segment_.info(),
                           static_cast<unsigned>(rect.width), static_cast<unsigned>(rect.height));
    if (part == nullptr) return false;
    const bool ok = XShmGetImage(display_, Source(), part, area.x + rect.x, area.y + rect.y,
                                 AllPlanes) != 0;
    if (!ok) {
      part->data = nullptr;
      XDestroyImage(part);
      return false;
    }
  } else {
    part = XGetImage(display_, Source(), area.x + rect.x, area.y + rect.y,
                     static_cast<unsigned>(rect.width), static_cast<unsigned>(rect.height),
                     AllPlanes, ZPixmap);
    if (part == nullptr) return false;
  }
  const bool same_format = part->bits_per_pixel == 32;
  if (same_format) {
    for (int row = 0; row < rect.height; ++row) {
      std::memcpy(image_->data + static_cast<std::size_t>(rect.y + row) * image_->bytes_per_line +
                      static_cast<std::size_t>(rect.x) * 4,
                  part->data + static_cast<std::size_t>(row) * part->bytes_per_line,
                  static_cast<std::size_t>(rect.width) * 4);
    }
  }
  if (use_shm_) part->data = nullptr;  // the scratch segment's
  XDestroyImage(part);
  return same_format;
}

bool X11ScreenSource::Grab(const GrabPlan& plan, std::string* error) {
  const CaptureArea& area = layout_.area();
  ClearXError();
  bool ok = true;
  if (plan.kind == GrabKind::kFull) {
    if (use_shm_) {
      ok = XShmGetImage(display_, Source(), image_, area.x, area.y, AllPlanes) != 0;
    } else {
      ok = XGetSubImage(display_, Source(), area.x, area.y, static_cast<unsigned>(area.width),
                        static_cast<unsigned>(area.height), AllPlanes, ZPixmap, image_, 0,
                        0) != nullptr;
    }
  } else {
    for (const CaptureArea& rect : plan.rects) ok = GrabRect(rect) && ok;
  }
  if (lost_.load()) {
    *error = LostMessage();
    return false;
  }
  if (!ok || LastXError() != 0) {
    *error = std::string(use_shm_ ? "XShmGetImage" : "XGetImage") + " failed for " +
             (window_ != 0 ? "window " + WindowName() + " " : std::string()) + AreaText(area) +
             (LastXError() != 0 ? ": " + XErrorText(display_, LastXError()) : std::string());
    return false;
  }
  return true;
}

void X11ScreenSource::DrawCursor() {
  const CaptureArea& area = layout_.area();
  auto* base = reinterpret_cast<uint8_t*>(image_->data);
  for (int row = 0; row < cursor_height_; ++row) {
    const int y = cursor_top_ + row;
    if (y < 0 || y >= area.height) continue;
    uint8_t* line = base + static_cast<std::size_t>(y) * image_->bytes_per_line;
    for (int column = 0; column < cursor_width_; ++column) {
      const int x = cursor_left_ + column;
      if (x < 0 || x >= area.width) continue;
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
  const bool screen_changed = TakeScreenChanges();
  if (window_closed_) {
    *message = "window " + WindowName() + " was closed";
    return CaptureStatus::kEnded;
  }
  if (screen_changed) {
    if (window_ != 0 && window_shown_ && !NameWindowPixmap(message)) {
      XSync(display_, False);
      TakeScreenChanges();
      if (!window_closed_) return CaptureStatus::kFailed;
      *message = "window " + WindowName() + " was closed";
      return CaptureStatus::kEnded;
    }
    bool changed = false;
    if (!ChooseArea(&changed, message)) {
      *message = ScreenChangedError(*message);
      return CaptureStatus::kFailed;
    }
    if (changed) {
      if (!CreateImage(message)) return CaptureStatus::kFailed;
      resized = true;
    }
    planner_.ForceFull();
  }
  const int64_t time_ns = CaptureClockNs();
  // A window that is not shown has no picture: its last one is repeated.
  if (window_ != 0 && !window_shown_ && have_frame_) {
    last_grab_ = GrabKind::kNone;
    return converter_.Repeat(number, time_ns, frame) ? CaptureStatus::kUnchanged
                                                     : CaptureStatus::kFailed;
  }
  std::vector<CaptureArea> changed = TakeDamage();
  // The pointer is drawn into the picture: where it was and where it is now
  // are read again when it moved or changed shape, and it is drawn anew over
  // whatever was read.
  const unsigned long serial_before = cursor_serial_;
  const CaptureArea cursor = CursorRect();
  if (cursor != drawn_cursor_ || cursor_serial_ != serial_before) {
    if (drawn_cursor_.width > 0) changed.push_back(drawn_cursor_);
    if (cursor.width > 0) changed.push_back(cursor);
  } else if (!changed.empty() && cursor.width > 0) {
    changed.push_back(cursor);
  }
  if (!have_damage_) planner_.ForceFull();
  const CaptureArea& area = layout_.area();
  GrabPlan plan = planner_.Plan(area.width, area.height, changed, time_ns);
  if (plan.kind == GrabKind::kNone && have_frame_) {
    last_grab_ = GrabKind::kNone;
    if (!converter_.Repeat(number, time_ns, frame)) {
      *message = "no picture to repeat";
      return CaptureStatus::kFailed;
    }
    return resized ? CaptureStatus::kResized : CaptureStatus::kUnchanged;
  }
  if (plan.kind == GrabKind::kNone) plan.kind = GrabKind::kFull;
  if (!Grab(plan, message)) {
    if (lost_.load()) return CaptureStatus::kFailed;
    XSync(display_, False);
    const bool changed_since = TakeScreenChanges();
    if (window_closed_) {
      *message = "window " + WindowName() + " was closed";
      return CaptureStatus::kEnded;
    }
    // The screen may have shrunk under an area that still fits the old one:
    // the change event is then on its way. Look once more before giving up.
    if (!changed_since) return CaptureStatus::kFailed;
    return Capture(number, frame, message) == CaptureStatus::kFailed ? CaptureStatus::kFailed
                                                                      : CaptureStatus::kResized;
  }
  if (cursor_) DrawCursor();
  drawn_cursor_ = cursor;
  if (lost_.load()) {
    *message = LostMessage();
    return CaptureStatus::kFailed;
  }
  const auto* pixels = reinterpret_cast<const uint8_t*>(image_->data);
  const bool converted =
      plan.kind == GrabKind::kFull
          ? converter_.ConvertFrame(pixels, image_->bytes_per_line, layout_, number, time_ns, frame,
                                    message)
          : converter_.ConvertChanged(pixels, image_->bytes_per_line, layout_, plan.rects, number,
                                      time_ns, frame, message);
  if (!converted) return CaptureStatus::kFailed;
  last_grab_ = plan.kind;
  have_frame_ = true;
  return resized ? CaptureStatus::kResized : CaptureStatus::kFrame;
}

CaptureDescription X11ScreenSource::Describe() const {
  CaptureDescription description = layout_.Describe();
  description.backend = use_shm_ ? "mit-shm" : "xgetimage";
  description.display = display_name_;
  description.cursor = cursor_;
  if (window_ != 0) {
    description.source = "window";
    description.window_id = window_;
    description.window_title = window_title_;
  }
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
