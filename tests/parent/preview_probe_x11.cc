// Linux: the preview window on a test's own Xvfb, found and read through Xlib.
#include "tests/parent/preview_probe.h"

#include <cstdio>
#include <cstdlib>

#include "tests/support/scoped_environment.h"
#include "tests/support/xvfb_server.h"

// Last: Xlib defines macros (None, Bool, Status) that other headers use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace talvor {
namespace vexa {
namespace test {

namespace {

// Xlib's default handler ends the process on any error. A window listed by
// XQueryTree may be gone by the time its name is asked for (SDL makes and
// drops windows while it starts): that BadWindow is expected and ignored.
int IgnoreBadWindow(Display*, XErrorEvent* event) {
  if (event->error_code == BadWindow) return 0;
  std::fprintf(stderr, "X error %d (request %d)\n", event->error_code, event->request_code);
  std::abort();
}

// The top-level window whose title starts with `prefix`, or 0.
Window FindWindow(Display* display, const std::string& prefix) {
  XSetErrorHandler(IgnoreBadWindow);
  Window root_return = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) {
    return 0;
  }
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name != nullptr) {
      if (std::string(name).rfind(prefix, 0) == 0) found = children[i];
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

int Shift(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

}  // namespace

struct PreviewProbe::State {
  XvfbServer server;
  std::unique_ptr<ScopedEnvironment> display_variable;
  Display* display = nullptr;
  Window window = 0;
};

PreviewProbe::PreviewProbe() : state_(std::make_unique<State>()) {}

PreviewProbe::~PreviewProbe() {
  if (state_->display != nullptr) XCloseDisplay(state_->display);
}

bool PreviewProbe::Open(int width, int height, std::string* error) {
  if (!state_->server.Start(width, height, {}, error)) return false;
  state_->display_variable =
      std::make_unique<ScopedEnvironment>("DISPLAY", state_->server.display_name());
  state_->display = XOpenDisplay(state_->server.display_name().c_str());
  if (state_->display == nullptr) {
    *error = "cannot open " + state_->server.display_name();
    return false;
  }
  return true;
}

bool PreviewProbe::FindShown(const std::string& prefix, int* width, int* height) {
  state_->window = FindWindow(state_->display, prefix);
  XWindowAttributes attributes{};
  if (state_->window == 0 ||
      !XGetWindowAttributes(state_->display, state_->window, &attributes) ||
      attributes.map_state != IsViewable) {
    return false;
  }
  *width = attributes.width;
  *height = attributes.height;
  return true;
}

bool PreviewProbe::Read(const std::vector<Point>& points, std::vector<Rgb>* colours) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(state_->display, state_->window, &attributes)) return false;
  XImage* image = XGetImage(state_->display, state_->window, 0, 0, attributes.width,
                            attributes.height, AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  colours->clear();
  for (const Point& point : points) {
    const unsigned long pixel = XGetPixel(image, point.x, point.y);
    colours->push_back({int((pixel & image->red_mask) >> Shift(image->red_mask)),
                        int((pixel & image->green_mask) >> Shift(image->green_mask)),
                        int((pixel & image->blue_mask) >> Shift(image->blue_mask))});
  }
  XDestroyImage(image);
  return true;
}

void PreviewProbe::CloseWindow() {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = state_->window;
  event.xclient.message_type = XInternAtom(state_->display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] =
      static_cast<long>(XInternAtom(state_->display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(state_->display, state_->window, False, NoEventMask, &event);
  XFlush(state_->display);
}

bool PreviewProbe::DesktopFromEnvironment() { return true; }

}  // namespace test
}  // namespace vexa
}  // namespace talvor
