// The Windows screen source (not yet built): reports that no screen can be
// captured, so "auto" runs the pattern.
#include "capture/capture_source.h"

namespace talvor {
namespace vexa {
namespace rtc {

std::unique_ptr<CaptureSource> OpenScreenSource(const ScreenRequest& /*request*/, OpenError* error) {
  *error = {OpenFailure::kUnavailable, "screen capture is not available in this build"};
  return nullptr;
}

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor
