// What a damage-driven capture reads for its next frame.
#include "capture/damage_plan.h"

#include <algorithm>

namespace talvor {
namespace vexa {
namespace rtc {
namespace {

// `rect` cut to the area and widened to even corners; empty when nothing of
// it lies inside.
CaptureArea ClipToEven(const CaptureArea& rect, int width, int height) {
  // The sums are made in 64 bits because x + width of a reported rectangle can pass the range of
  // int.
  const int64_t left = std::max<int64_t>(rect.x, 0);
  const int64_t top = std::max<int64_t>(rect.y, 0);
  const int64_t right = std::min<int64_t>(static_cast<int64_t>(rect.x) + rect.width, width);
  const int64_t bottom = std::min<int64_t>(static_cast<int64_t>(rect.y) + rect.height, height);
  if (right <= left || bottom <= top) return {};
  // Rounds outwards: x 3 with width 4 spans 3 to 7 and becomes 2 to 8, so no changed pixel is
  // lost. The left edge is at least 0 here, so rounding down cannot leave the area.
  const int64_t even_left = left & ~int64_t{1};
  const int64_t even_top = top & ~int64_t{1};
  const int64_t even_right = std::min<int64_t>((right + 1) & ~int64_t{1}, width);
  const int64_t even_bottom = std::min<int64_t>((bottom + 1) & ~int64_t{1}, height);
  return {static_cast<int>(even_left), static_cast<int>(even_top),
          static_cast<int>(even_right - even_left), static_cast<int>(even_bottom - even_top)};
}

}  // namespace

GrabPlan DamagePlanner::Plan(int width, int height, const std::vector<CaptureArea>& damage,
                             int64_t now_ns) {
  GrabPlan plan;
  const bool due = now_ns - last_full_ns_ >= kFullGrabIntervalNs;
  if (!force_full_ && !due) {
    for (const CaptureArea& rect : damage) {
      const CaptureArea clipped = ClipToEven(rect, width, height);
      if (clipped.width > 0) plan.rects.push_back(clipped);
    }
    // Returns without touching last_full_ns_, so quiet frames do not put off the periodic full
    // read.
    if (plan.rects.empty()) {
      plan.kind = GrabKind::kNone;
      return plan;
    }
    if (plan.rects.size() > kMaxRects) {
      int left = width, top = height, right = 0, bottom = 0;
      for (const CaptureArea& rect : plan.rects) {
        left = std::min(left, rect.x);
        top = std::min(top, rect.y);
        right = std::max(right, rect.x + rect.width);
        bottom = std::max(bottom, rect.y + rect.height);
      }
      // The box's edges are minima and maxima of even edges, so they stay even. The box may also
      // cover unchanged pixels, and these count in the test below.
      plan.rects = {{left, top, right - left, bottom - top}};
    }
    // Overlapping rectangles count twice, which can only tip the choice towards a full read.
    // Exactly half stays partial: 960x1080 of 1920x1080 gives 2073600 <= 2073600.
    int64_t changed = 0;
    for (const CaptureArea& rect : plan.rects) changed += int64_t{rect.width} * rect.height;
    if (changed * 2 <= int64_t{width} * height) {
      plan.kind = GrabKind::kPartial;
      return plan;
    }
  }
  // Rectangles that failed the half test are still in the plan here, hence the clear.
  plan.kind = GrabKind::kFull;
  plan.rects.clear();
  force_full_ = false;
  last_full_ns_ = now_ns;
  return plan;
}

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor
