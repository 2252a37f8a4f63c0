// The pacer's schedule.
#include "webrtc/packet_pacer.h"

#include <algorithm>

namespace talvor {
namespace vexa {
namespace webrtc {

void PacketPacer::SetTargetKbps(double target_kbps) { pace_kbps_ = kPaceFactor * std::max(target_kbps, 1.0); }

double PacketPacer::Schedule(double now_ms, size_t bytes) {
  const double start = std::max(drained_ms_, now_ms);
  // kbit/s is bit/ms: the packet's bits over the pace are its time on the wire.
  drained_ms_ = start + static_cast<double>(bytes) * 8 / pace_kbps_;
  return std::max(now_ms, start - kBurstMs);
}

double PacketPacer::WaitMs(double now_ms) const { return std::max(0.0, drained_ms_ - kBurstMs - now_ms); }

}  // namespace webrtc
}  // namespace vexa
}  // namespace talvor
