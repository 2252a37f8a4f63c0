// vexa-share's preview window as a test sees it on a real desktop, one file
// per platform: on Linux a test's own Xvfb (the command finds it through
// DISPLAY), read through Xlib; on Windows the desktop the test runs on (under
// Wine, the run's Xvfb), read through GDI.
#ifndef TESTS_PARENT_PREVIEW_PROBE_H_
#define TESTS_PARENT_PREVIEW_PROBE_H_

#include <memory>
#include <string>
#include <vector>

#include "tests/parent/pattern_rgb.h"

namespace talvor {
namespace vexa {
namespace test {

struct Point {
  int x, y;
};

class PreviewProbe {
 public:
  PreviewProbe();
  ~PreviewProbe();
  PreviewProbe(const PreviewProbe&) = delete;
  PreviewProbe& operator=(const PreviewProbe&) = delete;

  // Makes a desktop of `width` x `height` (at least) ready for the command
  // started after this. False with the reason.
  [[nodiscard]] bool Open(int width, int height, std::string* error);

  // Looks for a shown top-level window whose title starts with `prefix`;
  // true with its client area's size once there is one.
  bool FindShown(const std::string& prefix, int* width, int* height);

  // The colours at `points` of the found window's client area.
  bool Read(const std::vector<Point>& points, std::vector<Rgb>* colours);

  // Asks the found window to close, as its close button does.
  void CloseWindow();

  // Whether the command finds its desktop through the environment (DISPLAY,
  // WAYLAND_DISPLAY), so that a test can take the desktop away from it.
  static bool DesktopFromEnvironment();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace test
}  // namespace vexa
}  // namespace talvor

#endif  // TESTS_PARENT_PREVIEW_PROBE_H_
