// The shown top-level windows of an X display: the window manager's client
// list (_NET_CLIENT_LIST) when one runs, else the root window's mapped
// children. Titles from _NET_WM_NAME (UTF-8), else WM_NAME.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

#include "capture/window_list.h"
#include "capture/x11_errors.h"

namespace talvor {
namespace vexa {
namespace rtc {
namespace {

// The property `name` of `window` as an array of `type` items; empty when
// absent. Xlib hands 32-bit items in longs.
std::vector<unsigned long> LongProperty(Display* display, Window window, const char* name,
                                        Atom type) {
  std::vector<unsigned long> out;
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 65536, False, type,
                         &actual, &format, &count, &after, &data) == Success &&
      data != nullptr && actual == type && format == 32) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    out.assign(items, items + count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

std::string TitleOf(Display* display, Window window) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string title;
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 4096,
                         False, utf8, &actual, &format, &count, &after, &data) == Success &&
      data != nullptr && actual == utf8 && format == 8) {
    title.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  if (!title.empty()) return title;
  char* name = nullptr;
  if (XFetchName(display, window, &name) != 0 && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

}  // namespace

bool ListWindows(const std::string& display_name, std::vector<WindowInfo>* windows,
                 std::string* error) {
  const char* name = display_name.empty() ? std::getenv("DISPLAY") : display_name.c_str();
  if (name == nullptr || name[0] == '\0') {
    *error = "no X display: DISPLAY is not set and none was given";
    return false;
  }
  Display* display = XOpenDisplay(name);
  if (display == nullptr) {
    *error = std::string("cannot open X display ") + name;
    return false;
  }
  // A window may go away while it is looked at: its requests fail and it is
  // left out.
  InstallXErrorHandlers();
  const Window root = DefaultRootWindow(display);
  std::vector<unsigned long> ids = LongProperty(display, root, "_NET_CLIENT_LIST", XA_WINDOW);
  if (ids.empty()) {
    Window root_again = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &root_again, &parent, &children, &count) != 0 && children != nullptr) {
      ids.assign(children, children + count);
    }
    if (children != nullptr) XFree(children);
  }
  windows->clear();
  for (const unsigned long id : ids) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, id, &attributes) == 0) continue;
    if (attributes.map_state != IsViewable || attributes.c_class != InputOutput) continue;
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display, id, root, 0, 0, &x, &y, &child);
    windows->push_back({id, TitleOf(display, id), {x, y, attributes.width, attributes.height}});
  }
  XCloseDisplay(display);
  return true;
}

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor
