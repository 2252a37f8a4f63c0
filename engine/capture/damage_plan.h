// Deciding what a damage-driven capture reads for its next frame: nothing,
// the changed rectangles alone, or the whole area. The same rules on every
// platform that reports changed parts of the screen.
#ifndef ENGINE_CAPTURE_DAMAGE_PLAN_H_
#define ENGINE_CAPTURE_DAMAGE_PLAN_H_

#include <cstdint>
#include <vector>

#include "capture/capture_source.h"

namespace talvor {
namespace vexa {
namespace rtc {

struct GrabPlan {
  GrabKind kind = GrabKind::kFull;
  // kPartial: rectangles relative to the area, inside it, with even corners
  // (an I420 picture's chroma covers 2x2 pixels); may overlap.
  std::vector<CaptureArea> rects;
};

class DamagePlanner {
 public:
  // The whole area is read at least this often, whatever the damage reports
  // say: some servers miss changes (direct rendering, some drivers).
  static constexpr int64_t kFullGrabIntervalNs = 1000000000;
  // More rectangles than this are read as their bounding box: each one is a
  // request to the server.
  static constexpr std::size_t kMaxRects = 16;

  // The next frame reads the whole area (the first frame, a new size, a
  // picture that may be stale).
  void ForceFull() { force_full_ = true; }

  // Plans the frame of `now_ns` for an area of `width` x `height` (even)
  // from the changed rectangles reported since the last plan (relative to
  // the area; may reach outside it). Reading the whole area is chosen when
  // forced, when the last full read is kFullGrabIntervalNs old, or when the
  // changed part covers more than half of the area.
  GrabPlan Plan(int width, int height, const std::vector<CaptureArea>& damage, int64_t now_ns);

 private:
  bool force_full_ = true;
  int64_t last_full_ns_ = 0;
};

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

#endif  // ENGINE_CAPTURE_DAMAGE_PLAN_H_
