// When each RTP packet of the share may leave: a picture's packets are
// spread out instead of leaving as one burst, so that a narrow link's queue
// holds them without loss.
#ifndef WEBRTC_PACKET_PACER_H_
#define WEBRTC_PACKET_PACER_H_

#include <cstddef>

namespace talvor {
namespace vexa {
namespace webrtc {

// A leaky bucket in front of the network, as pure arithmetic on a clock the
// caller gives (milliseconds, only forward). Packets drain at kPaceFactor
// times the send target: a picture of the mean size for its picture rate
// leaves within the first part of its interval, a large one (a key frame,
// a screen that scrolled a long way) over several, and the link sees at
// most that rate instead of a whole picture at once. Up to kBurstMs of the
// pace's rate leaves at once, so a picture of the usual size waits for
// nothing on a wide link; the burst shrinks with the target, so on a narrow
// link it stays small against the link's queue.
class PacketPacer {
 public:
  static constexpr double kPaceFactor = 2.5;
  static constexpr double kBurstMs = 40;

  explicit PacketPacer(double target_kbps) { SetTargetKbps(target_kbps); }

  // From the next packet on; the packets already scheduled keep their times.
  void SetTargetKbps(double target_kbps);
  double pace_kbps() const { return pace_kbps_; }

  // The time a packet of `bytes` handed over at `now_ms` may leave (never
  // before `now_ms`).
  double Schedule(double now_ms, size_t bytes);

  // How long a packet handed over at `now_ms` would wait before it leaves:
  // what is still to drain beyond the burst (0 on a wide link between
  // pictures of the usual size).
  double WaitMs(double now_ms) const;

 private:
  double pace_kbps_ = 1;
  double drained_ms_ = 0;  // when all scheduled data has drained at the pace
};

}  // namespace webrtc
}  // namespace vexa
}  // namespace talvor

#endif  // WEBRTC_PACKET_PACER_H_
