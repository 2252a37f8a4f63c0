// The pacer's schedule: a picture of the usual size leaves at once, a large
// one at the pace, a narrow target stretches it, and the link never sees
// more than the pace and one burst.
#include "webrtc/packet_pacer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvor {
namespace vexa {
namespace test {
namespace {

using webrtc::PacketPacer;

struct Handed {
  double now_ms;
  size_t bytes;
};

std::vector<Handed> Picture(double now_ms, int packets, size_t bytes) {
  return std::vector<Handed>(static_cast<size_t>(packets), Handed{now_ms, bytes});
}

TEST(PacketPacerTest, SpreadsPicturesAtAMultipleOfTheTarget) {
  struct Case {
    std::string name;
    double target_kbps;
    std::vector<Handed> packets;
    // Expected send times of some packets (index, ms).
    std::vector<std::pair<size_t, double>> expected;
    double wait_at_ms;
    double wait_ms;
  };
  // 1250-byte packets are 10000 bits: 2 ms each at 2000 kbit/s (paced at
  // 5000), 10 ms at 400 (paced at 1000). The burst is 40 ms of the pace.
  std::vector<Handed> two_pictures = Picture(0, 60, 1250);
  for (const Handed& h : Picture(1000, 3, 1250)) two_pictures.push_back(h);
  std::vector<Handed> close_pictures = Picture(0, 30, 1250);
  for (const Handed& h : Picture(30, 30, 1250)) close_pictures.push_back(h);
  const std::vector<Case> cases = {
      {"a usual picture on a wide link leaves at once", 2000, Picture(0, 7, 1250), {{0, 0}, {6, 0}}, 0, 0},
      {"a large picture leaves at the pace after the burst",
       2000,
       Picture(0, 60, 1250),
       {{20, 0}, {21, 2}, {59, 78}},
       50,
       30},
      {"a narrow target stretches the same picture", 400, Picture(0, 60, 1250), {{4, 0}, {5, 10}, {59, 550}}, 0, 560},
      {"a picture after an idle second starts afresh", 2000, two_pictures, {{60, 1000}, {62, 1000}}, 966, 0},
      {"a picture handed over before the last has left queues behind it",
       2000,
       close_pictures,
       {{29, 18}, {30, 30}, {59, 78}},
       30,
       50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacketPacer pacer(c.target_kbps);
    std::vector<double> sent;
    for (const Handed& h : c.packets) {
      const double at = pacer.Schedule(h.now_ms, h.bytes);
      EXPECT_GE(at, h.now_ms);
      sent.push_back(at);
    }
    for (const auto& [index, at] : c.expected) EXPECT_DOUBLE_EQ(sent[index], at) << "packet " << index;
    EXPECT_DOUBLE_EQ(pacer.WaitMs(c.wait_at_ms), c.wait_ms);
    // Whatever the case, any span of the schedule carries at most the pace
    // over it plus the burst.
    const double pace = pacer.pace_kbps();
    for (size_t from = 0; from < sent.size(); ++from) {
      double bits = 0;
      for (size_t to = from; to < sent.size(); ++to) {
        bits += static_cast<double>(c.packets[to].bytes) * 8;
        EXPECT_LE(bits, pace * (sent[to] - sent[from]) + pace * PacketPacer::kBurstMs + 10000)
            << "packets " << from << " to " << to;
      }
    }
  }
}

TEST(PacketPacerTest, ANewTargetPacesTheFollowingPackets) {
  PacketPacer pacer(2000);
  for (int i = 0; i < 20; ++i) EXPECT_DOUBLE_EQ(pacer.Schedule(0, 1250), 0);
  // 40 ms of the old pace are scheduled; the new one (1000 kbit/s) takes
  // 10 ms a packet from there, after its own 40 ms of burst.
  pacer.SetTargetKbps(400);
  EXPECT_DOUBLE_EQ(pacer.Schedule(0, 1250), 0);
  EXPECT_DOUBLE_EQ(pacer.Schedule(0, 1250), 10);
  EXPECT_DOUBLE_EQ(pacer.WaitMs(0), 20);
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor
