// The screen source of a build without a screen capture (Windows without a
// cross-built libyuv): none can be opened, so "auto" runs the pattern.
#include "capture/capture_source.h"

namespace talvor {
namespace vexa {
namespace rtc {

std::unique_ptr<CaptureSource> OpenScreenSource(const ScreenRequest& /*request*/, OpenError* error) {
  *error = {OpenFailure::kUnavailable, "this build has no screen capture (no libyuv)"};
  return nullptr;
}

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor
