// Xlib's process-wide error handlers. Xlib ends the process on a lost
// connection unless told otherwise, and on any protocol error unless an
// error handler is set. Both handlers are set once, record what happened for
// the thread concerned, and return.
#include "capture/x11_errors.h"

#include <mutex>

namespace talvor {
namespace vexa {
namespace rtc {
namespace {

// Xlib calls the error handler on the thread that made the request.
thread_local int t_last_x_error = 0;

int RecordXError(Display* /*display*/, XErrorEvent* event) {
  t_last_x_error = event->error_code;
  return 0;
}

// Called first on a lost connection; the per-display exit handler follows.
int QuietIOError(Display* /*display*/) { return 0; }

}  // namespace

void InstallXErrorHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    XSetErrorHandler(&RecordXError);
    XSetIOErrorHandler(&QuietIOError);
  });
}

int LastXError() { return t_last_x_error; }
void ClearXError() { t_last_x_error = 0; }

std::string XErrorText(Display* display, int code) {
  char text[256] = {};
  XGetErrorText(display, code, text, sizeof(text));
  return std::string(text) + " (X error " + std::to_string(code) + ")";
}

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor
