// Xlib's process-wide error handlers as every X11 part of the engine wants
// them: protocol errors are recorded for the thread that made the request,
// and a lost connection does not end the process.
#ifndef ENGINE_CAPTURE_X11_ERRORS_H_
#define ENGINE_CAPTURE_X11_ERRORS_H_

#include <X11/Xlib.h>

#include <string>

namespace talvor {
namespace vexa {
namespace rtc {

// Sets both handlers, once per process.
void InstallXErrorHandlers();

// The last protocol error on this thread's requests (0: none), and its reset.
int LastXError();
void ClearXError();

// "BadWindow (invalid Window parameter) (X error 3)".
std::string XErrorText(Display* display, int code);

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

#endif  // ENGINE_CAPTURE_X11_ERRORS_H_
