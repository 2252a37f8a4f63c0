// vexa_msg_bench: the message path on any platform, the slot channel's waits
// through the wake-up extension beside the same channel polling with 1 ms
// sleeps (a peer that follows the published protocol only), in shuffled
// blocks of the same run. Besides the round trips it counts the polling
// sleeps per message: under Wine a 1 ms sleep lasts about 1 ms, on Windows
// itself a whole timer tick (15.6 ms) unless a finer period is asked for, so
// the count is what a real Windows machine would pay for.
//
//   vexa_msg_bench [--short]
//
// It relaunches itself ("--echo <segment> <wakes 0|1> <count>") through the
// project's process launcher for the other side. Fails only when a
// measurement cannot complete, never for a figure.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/internal/ipc/vexa_ipc.h"
#include "base/internal/process/vexa_process.h"
#include "base/internal/process/vexa_process_launcher.h"
#include "base/internal/protocol/vexa_ipc_messages.h"
#include "benchmarks/sample_stats.h"

namespace {

using talvor::vexa::VexaMessageChannels;
using talvor::vexa::VexaProcess;
using talvor::vexa::bench::NowNs;

constexpr int32_t kSlotBytes = talvor::vexa::kMessageSlotSize;

// The opening side: echoes `count` messages, then sends one more that holds
// its own count of polling sleeps.
int Echo(const std::string& name, bool wakes, int count) {
  VexaMessageChannels channels(wakes);
  if (channels.open(name) != 0 || channels.open_channel(0, shm_role::reader) != 0 ||
      channels.open_channel(1, shm_role::writer) != 0) {
    return 3;
  }
  std::vector<char> block(kSlotBytes);
  for (int i = 0; i < count; ++i) {
    const int32_t n = channels.read(0, block.data(), kSlotBytes);
    if (n < 0 || channels.write(1, block.data(), n) != n) return 4;
  }
  const uint64_t sleeps = channels.poll_sleeps();
  std::memcpy(block.data(), &sleeps, sizeof(sleeps));
  if (channels.write(1, block.data(), kSlotBytes) != kSlotBytes) return 4;
  channels.close_channel(1, shm_role::writer);
  channels.close_channel(0, shm_role::reader);
  return 0;
}

struct Figures {
  std::vector<int64_t> round_trip_ns;
  uint64_t sleeps = 0;  // both sides
  int64_t messages = 0;
  bool ok = true;
};

// One block: a fresh segment, a peer, `count` ping-pongs.
bool RunBlock(const std::string& self, bool wakes, int count, Figures* figures) {
  const std::string name = "vexamsgbench" + std::to_string(VexaProcess::GetCurrentPid()) + (wakes ? "w" : "p");
  VexaMessageChannels channels(wakes);
  if (channels.create(name, 2) != 0 || channels.open(name) != 0 ||
      channels.open_channel(0, shm_role::writer) != 0 || channels.open_channel(1, shm_role::reader) != 0) {
    channels.remove(name);
    return false;
  }
  std::unique_ptr<VexaProcess> peer =
      talvor::vexa::LaunchProcess(self, {"--echo", name, wakes ? "1" : "0", std::to_string(count)});
  bool ok = peer != nullptr;
  std::vector<char> block(kSlotBytes, 7);
  for (int i = 0; ok && i < count; ++i) {
    const int64_t start = NowNs();
    ok = channels.write(0, block.data(), kSlotBytes) == kSlotBytes &&
         channels.read(1, block.data(), kSlotBytes) == kSlotBytes;
    figures->round_trip_ns.push_back(NowNs() - start);
  }
  uint64_t peer_sleeps = 0;
  if (ok) ok = channels.read(1, block.data(), kSlotBytes) == kSlotBytes;
  if (ok) std::memcpy(&peer_sleeps, block.data(), sizeof(peer_sleeps));
  int exit_code = -1;
  if (peer != nullptr) {
    if (!peer->WaitForExit(10000, &exit_code)) {
      VexaProcess::DestroyVexaProcess(peer.get(), true);
      ok = false;
    }
  }
  figures->sleeps += channels.poll_sleeps() + peer_sleeps;
  figures->messages += count;
  channels.close_channel(0, shm_role::writer);
  channels.close_channel(1, shm_role::reader);
  channels.close();
  channels.remove(name);
  return ok && exit_code == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--echo") == 0) {
    return Echo(argv[2], argv[3][0] == '1', std::atoi(argv[4]));
  }
  const bool short_mode = argc > 1 && std::strcmp(argv[1], "--short") == 0;
  std::string self;
  if (!VexaProcess::GetCurrentModuleFileName(self)) {
    std::fprintf(stderr, "vexa_msg_bench: own program path unknown\n");
    return 1;
  }
  const int rounds = short_mode ? 2 : 10;
  const int per_block = short_mode ? 100 : 200;
  Figures figures[2];  // [0] polling, [1] wake-up extension
  std::mt19937 random(static_cast<uint32_t>(NowNs()));
  for (int round = 0; round < rounds; ++round) {
    int order[2] = {0, 1};
    std::shuffle(order, order + 2, random);
    for (int mode : order) {
      if (!RunBlock(self, mode == 1, per_block, &figures[mode])) figures[mode].ok = false;
    }
  }
  std::printf("## Message path, slot channel alone: 2056-byte round trips between two processes\n\n");
  std::printf("%d rounds, each one shuffled block of %d round trips per form.\n\n", rounds, per_block);
  std::printf("| waits | samples | round trip p50 us | round trip p99 us | polling sleeps per message | p50 x polling |\n");
  std::printf("|---|---|---|---|---|---|\n");
  const char* names[2] = {"polling, 1 ms sleeps (published protocol)", "wake-up extension"};
  const talvor::vexa::bench::SampleSummary polling =
      talvor::vexa::bench::Summarize(figures[0].round_trip_ns);
  int failures = 0;
  for (int mode = 0; mode < 2; ++mode) {
    const talvor::vexa::bench::SampleSummary s =
        talvor::vexa::bench::Summarize(figures[mode].round_trip_ns);
    if (!figures[mode].ok) ++failures;
    std::printf("| %s | %zu | %.1f | %.1f | %.3f | %.2f |\n", names[mode], s.count, s.p50_us, s.p99_us,
                figures[mode].messages > 0 ? static_cast<double>(figures[mode].sleeps) / figures[mode].messages : 0.0,
                polling.p50_us > 0 ? s.p50_us / polling.p50_us : 0.0);
  }
  if (short_mode) std::printf("\nShort mode: too few samples for the figures to mean anything.\n");
  if (failures > 0) {
    std::fprintf(stderr, "vexa_msg_bench: %d form(s) could not be measured\n", failures);
    return 1;
  }
  return 0;
}
