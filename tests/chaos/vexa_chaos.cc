// vexa_chaos: kills parents and hosts at random moments and plays hostile
// hosts, then checks that every state ends.
//
//   vexa_chaos [--kills N] [--hostile N] [--seed S] [--bound-ms B]
//
// Kill storm, N rounds: a parent (this program in its parent role, using the
// parent library) starts the real host, has it stream frames as fast as it
// can, and stops it after a random time. At a random moment (also during the
// start and during the stop) the parent or the host is killed with SIGKILL,
// or nobody is. Checked each round: the parent ends within the bound; after a
// killed parent, every host ends within the bound (this program adopts the
// orphans to see it); a killed host is reported by its parent (host death,
// failed start or unclean stop, never a clean stop); no process is left; no
// /dev/shm name of the round is left once a later parent start has swept.
//
// Hostile rounds, N rounds: vexa-share launches this program as its host. The
// hostile host connects like a host and then sends frame headers with wrong
// fields, events with wrong lengths, scribbles on the shared words of both
// segments, sometimes truncates a segment, and ends in a random way.
// Checked: vexa-share ends within the bound with one of its own exit codes,
// never by a signal, and prints no sanitizer report.
//
// Exit status 0 when every check held; 1 otherwise. The figures go to stdout.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/internal/ipc/vexa_ipc.h"
#include "base/internal/ipc/vexa_ipc_sender.h"
#include "base/internal/protocol/vexa_ipc_messages.h"
#include "parent/host_controller.h"
#include "parent/stale_names.h"
#include "tests/support/launched_child.h"

namespace talvor {
namespace vexa {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;
using talvor::vexa::parent::HostController;
using talvor::vexa::parent::HostControllerOptions;

constexpr char kHostileEnv[] = "VEXA_CHAOS_HOSTILE_SEED";

// Exit codes of the parent role.
constexpr int kParentClean = 0;
constexpr int kParentStartFailed = 10;
constexpr int kParentHostDied = 11;
constexpr int kParentUncleanStop = 12;

int64_t MillisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string OptionValue(int argc, char** argv, const std::string& key) {
  const std::string prefix = key + ":";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) return argv[i] + prefix.size();
  }
  return std::string();
}

// ---------------------------------------------------------------------------
// Parent role: argv: --role=parent <host path> <run ms>

int ParentRole(const std::string& host_path, int run_ms) {
  HostControllerOptions options;
  options.host_path = host_path;
  options.stop_timeout_ms = 1500;
  options.call_timeout_ms = 1000;
  HostController controller(options);
  std::atomic<uint64_t> frames{0};
  std::atomic<bool> died{false};
  controller.SetFrameCallback([&](const talvor::vexa::parent::HostFrame&) { frames.fetch_add(1); });
  controller.SetHostExitCallback([&](const talvor::vexa::parent::HostExit&) { died = true; });
  if (!controller.Start().ok()) return kParentStartFailed;
  (void)controller.CallEngine(4, R"({"width":64,"height":16,"fps":0,"frames":0})");
  const auto start = Clock::now();
  while (!died && MillisSince(start) < run_ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const talvor::vexa::parent::HostExit exit = controller.Stop();
  if (exit.on_its_own) return kParentHostDied;
  if (!exit.stopped_cleanly()) return kParentUncleanStop;
  return kParentClean;
}

// ---------------------------------------------------------------------------
// Hostile host: launched by vexa-share with this program as its host path.

class HostileHost {
 public:
  HostileHost(const std::string& id, uint64_t seed) : id_(id), rng_(seed) {}

  int Run() {
    const std::string raw_name = talvor::vexa::RawDataChannelName(id_);
    talvor::vexa::VexaIpcSender sender;
    if (!sender.Initialize(raw_name)) return 3;
    // Descriptors taken before the parent unlinks the names, to scribble on
    // and truncate the segments later.
    const int raw_fd = shm_open(("/" + raw_name).c_str(), O_RDWR, 0);
    const int message_fd = shm_open(("/" + id_).c_str(), O_RDWR, 0);
    struct ReleaseWatcher : talvor::vexa::VexaIpcHandler {
      std::atomic<bool> released{false};
      void OnMessageReceived(uint32_t cmd, const char* data, int32_t length) override {
        talvor::vexa::VexaApiCallMessage call;
        talvor::vexa::DecodeApiCall(data, length, &call);
        if (cmd == 3 && call.identifier == 1) released = true;
      }
    } watcher;
    talvor::vexa::VexaIpc ipc(&watcher);
    if (!ipc.Initialize(id_.c_str()) || !ipc.Connect()) return 4;
    std::thread loop([&ipc] { ipc.Run(); });
    ipc.Send(talvor::vexa::kCommandConnectSuccess, nullptr, 0);

    char* raw = Map(raw_fd, 12290176);
    char* message = Map(message_fd, 62800);
    const int actions = 20 + static_cast<int>(rng_() % 60);
    for (int i = 0; i < actions; ++i) {
      switch (rng_() % 10) {
        case 0: case 1: case 2: case 3: SendHostileFrame(&sender); break;
        case 4: case 5: SendGoodFrame(&sender); break;
        case 6: SendHostileEvent(&ipc); break;
        case 7: if (raw != nullptr) Scribble(raw, 16, 1); break;
        case 8: if (message != nullptr) Scribble(message, 16, 2); break;
        default: break;
      }
      if (rng_() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(rng_() % 3000));
    }
    if (rng_() % 3 == 0) {
      const bool shrink_raw = rng_() % 2 == 0;
      const int fd = shrink_raw ? raw_fd : message_fd;
      if (fd >= 0) (void)ftruncate(fd, static_cast<off_t>(rng_() % (shrink_raw ? 12290176 : 62800)));
      SendGoodFrame(&sender);
      SendHostileEvent(&ipc);
    }
    switch (rng_() % 4) {
      case 0:
        std::_Exit(0);
      case 1:
        std::abort();
      case 2: {
        // Waits for the release like a host; the parent terminates it after
        // its stop time-out if the release never gets through.
        const auto start = Clock::now();
        while (!watcher.released && MillisSince(start) < 5000) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::_Exit(0);
      }
      default:
        // Hangs: only termination ends it.
        std::this_thread::sleep_for(std::chrono::seconds(20));
        std::_Exit(0);
    }
  }

 private:
  static char* Map(int fd, size_t size) {
    if (fd < 0) return nullptr;
    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return view == MAP_FAILED ? nullptr : static_cast<char*>(view);
  }

  int32_t AnyInt() {
    static const int32_t special[] = {0, 1, -1, 2, 16, 20, 64, INT_MAX, INT_MIN, 1 << 20};
    return rng_() % 2 == 0 ? special[rng_() % 10] : static_cast<int32_t>(rng_());
  }

  void SendHostileFrame(talvor::vexa::VexaIpcSender* sender) {
    talvor::vexa::VexaVideoFrameHeader header{};
    header.frame_type = rng_() % 3 == 0 ? static_cast<uint32_t>(rng_()) : rng_() % 5;
    for (int& value : header.picture) value = AnyInt();
    for (uint32_t& length : header.plane_length) {
      static const uint32_t special[] = {0, 1, 100, 200, 50, 6145000, 0xFFFFFFFFu, 0x80000000u};
      length = rng_() % 2 == 0 ? special[rng_() % 8] : static_cast<uint32_t>(rng_() % 100000);
    }
    static const int64_t times[] = {INT64_MIN, -1, 0, INT64_MAX, 1000};
    header.attribute2 = times[rng_() % 5];
    header.reserved = rng_() % 4 == 0 ? 1u : 0u;
    // The bytes that travel: the header's statement, or some other amount.
    const uint64_t stated = talvor::vexa::VideoFrameMessageLength(header);
    uint64_t size = rng_() % 2 == 0 ? stated : 576 + rng_() % 200000;
    if (rng_() % 8 == 0) size = rng_() % 576;
    size = std::min<uint64_t>(size, 6145000);
    std::vector<char> block(static_cast<size_t>(std::max<uint64_t>(size, 576)), '\x5a');
    std::memcpy(block.data(), &header, sizeof(header));
    sender->Send(block.data(), static_cast<int32_t>(size));
  }

  void SendGoodFrame(talvor::vexa::VexaIpcSender* sender) {
    talvor::vexa::VexaVideoFrameHeader header{};
    const int32_t picture[5] = {20, 10, 20, 10, 10};
    std::memcpy(header.picture, picture, sizeof(picture));
    header.plane_length[0] = 200;
    header.plane_length[1] = header.plane_length[2] = 50;
    header.attribute1 = static_cast<int32_t>(frame_number_++);
    header.attribute2 = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            Clock::now().time_since_epoch())
                            .count();
    std::vector<char> block(876, 0);
    std::memcpy(block.data(), &header, sizeof(header));
    sender->Send(block.data(), static_cast<int32_t>(block.size()));
  }

  void SendHostileEvent(talvor::vexa::VexaIpc* ipc) {
    std::vector<char> payload(2180);
    for (char& byte : payload) byte = static_cast<char>(rng_());
    static const int32_t lengths[] = {-1, 0, 1, 2048, 2049, 2180, INT_MAX, INT_MIN};
    const int32_t length = lengths[rng_() % 8];
    (void)ipc->Send(static_cast<uint32_t>(rng_() % 16), payload.data(), length,
                    std::chrono::milliseconds(50));
  }

  // Writes a hostile value into one of the shared words of the first
  // `channels` channels: the channel words or the words of slot 0 or 1.
  void Scribble(char* view, uint64_t first_channel, int channels) {
    static const int64_t values[] = {0, 1, -1, 2, INT64_MAX, INT64_MIN, 10, 6145000, 2056};
    const uint64_t channel_bytes = channels == 1 ? 6145080 : 20928;
    const uint64_t slot_bytes = channels == 1 ? 6145032 : 2088;
    const uint64_t channel = first_channel + (rng_() % channels) * channel_bytes;
    uint64_t offset = channel;
    if (rng_() % 2 == 0) {
      offset += 8 * (rng_() % 6);
    } else {
      const uint64_t slots = channels == 1 ? 1 : 10;
      offset += 48 + (rng_() % slots) * slot_bytes + 8 * (rng_() % 4);
    }
    const int64_t value = rng_() % 2 == 0 ? values[rng_() % 9] : static_cast<int64_t>(rng_());
    __atomic_store_n(reinterpret_cast<int64_t*>(view + offset), value, __ATOMIC_SEQ_CST);
  }

  std::string id_;
  std::mt19937_64 rng_;
  uint32_t frame_number_ = 0;
};

// ---------------------------------------------------------------------------
// Driver

// The children of `pid`, from /proc.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return children;
  while (const dirent* entry = readdir(dir)) {
    const pid_t candidate = static_cast<pid_t>(std::atoi(entry->d_name));
    if (candidate <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: comm may hold blanks, so read after ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == pid) {
      children.push_back(candidate);
    }
  }
  closedir(dir);
  return children;
}

bool IsZombie(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;  // gone
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Reaps adopted orphans until none is left or the bound passes. Returns the
// milliseconds it took, or -1 when some were still running at the bound (they
// are then killed and reaped).
int64_t ReapOrphans(int64_t bound_ms) {
  const auto start = Clock::now();
  for (;;) {
    int status = 0;
    const pid_t reaped = waitpid(-1, &status, WNOHANG);
    if (reaped < 0 && errno == ECHILD) return MillisSince(start);
    if (reaped == 0) {
      if (MillisSince(start) > bound_ms) {
        for (pid_t child : ChildrenOf(getpid())) kill(child, SIGKILL);
        while (waitpid(-1, &status, 0) > 0) {
        }
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
}

// Names in /dev/shm that a parent with this pid created.
std::vector<std::string> NamesOfParent(pid_t pid) {
  std::vector<std::string> names;
  for (const std::string& name : talvor::vexa::parent::ListSegmentNames()) {
    int32_t creator = 0;
    if (talvor::vexa::parent::CreatorOfChannelName(name, &creator) && creator == pid) {
      names.push_back(name);
    }
  }
  return names;
}

struct Figures {
  int rounds = 0;
  int parent_kills = 0;
  int host_kills = 0;
  int host_kills_late = 0;  // the host had already ended
  int no_kill = 0;
  int kills_during_start = 0;
  int hangs = 0;
  int misreports = 0;
  int processes_left = 0;
  int names_left_by_kills = 0;  // before a later start swept them
  int names_left_after_sweep = 0;
  int64_t host_end_after_parent_max_ms = 0;
  std::vector<int64_t> host_end_after_parent_ms;
  int hostile_rounds = 0;
  int hostile_failures = 0;
  int hostile_exit_codes[256] = {};
};

void KillStormRound(const std::string& self, uint64_t seed, int64_t bound_ms, Figures* f) {
  std::mt19937_64 rng(seed);
  const int victim_roll = static_cast<int>(rng() % 10);
  const int delay_ms = static_cast<int>(rng() % 400);
  const int run_ms = 20 + static_cast<int>(rng() % 300);
  LaunchedChild parent;
  if (!parent.Start(self, {"--role=parent", VEXA_CHAOS_HOST_PATH, std::to_string(run_ms)})) {
    std::fprintf(stderr, "chaos: could not start the parent role\n");
    ++f->hangs;
    return;
  }
  ++f->rounds;
  const auto pid = static_cast<pid_t>(parent.pid());
  const auto start = Clock::now();
  pid_t host = 0;
  while (MillisSince(start) < delay_ms) {
    if (host == 0) {
      const std::vector<pid_t> children = ChildrenOf(pid);
      if (!children.empty()) host = children.front();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  if (victim_roll < 5) {
    ++f->parent_kills;
    if (host == 0) ++f->kills_during_start;
    kill(pid, SIGKILL);
    if (!parent.WaitForExit(std::chrono::milliseconds(bound_ms))) ++f->hangs;
    const int64_t took = ReapOrphans(bound_ms);
    if (took < 0) {
      ++f->hangs;
      ++f->processes_left;
    } else if (host != 0) {
      f->host_end_after_parent_ms.push_back(took);
      f->host_end_after_parent_max_ms = std::max(f->host_end_after_parent_max_ms, took);
    }
  } else if (victim_roll < 9) {
    // The host may not exist yet: the kill then lands as soon as it does,
    // during the start.
    if (host == 0) ++f->kills_during_start;
    while (host == 0 && !IsZombie(pid) && MillisSince(start) < bound_ms) {
      const std::vector<pid_t> children = ChildrenOf(pid);
      if (!children.empty()) host = children.front();
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const bool late = host == 0 || IsZombie(host);
    if (host != 0) kill(host, SIGKILL);
    if (late) {
      ++f->host_kills_late;
    } else {
      ++f->host_kills;
    }
    if (!parent.WaitForExit(std::chrono::milliseconds(bound_ms + 3000))) {
      ++f->hangs;
    } else if (!late && parent.exit_code() == kParentClean) {
      ++f->misreports;
      std::fprintf(stderr, "chaos: round seed %llu: the host was killed, the parent says clean\n",
                   static_cast<unsigned long long>(seed));
    } else if (parent.exit_code() != kParentClean && parent.exit_code() != kParentStartFailed &&
               parent.exit_code() != kParentHostDied &&
               parent.exit_code() != kParentUncleanStop) {
      ++f->misreports;
      // A parent ended by a signal reports 128 + its number.
      std::fprintf(stderr, "chaos: round seed %llu: parent ended with %d\n",
                   static_cast<unsigned long long>(seed), parent.exit_code());
    }
    if (ReapOrphans(bound_ms) < 0) ++f->processes_left;
  } else {
    ++f->no_kill;
    if (!parent.WaitForExit(std::chrono::milliseconds(bound_ms + 3000))) {
      ++f->hangs;
    } else if (parent.exit_code() != kParentClean) {
      ++f->misreports;
      std::fprintf(stderr, "chaos: round seed %llu: undisturbed parent ended with %d\n",
                   static_cast<unsigned long long>(seed), parent.exit_code());
    }
    if (ReapOrphans(bound_ms) < 0) ++f->processes_left;
  }
  if (parent.running()) {
    parent.Kill();
    (void)parent.WaitForExit(std::chrono::milliseconds(bound_ms));
  }
  f->names_left_by_kills += static_cast<int>(NamesOfParent(pid).size());
  // What a later parent's start does.
  (void)talvor::vexa::parent::SweepStaleChannelNames();
  const std::vector<std::string> left = NamesOfParent(pid);
  f->names_left_after_sweep += static_cast<int>(left.size());
  for (const std::string& name : left) std::fprintf(stderr, "chaos: name left: %s\n", name.c_str());
}

void HostileRound(const std::string& self, uint64_t seed, int64_t bound_ms, Figures* f) {
  // vexa-share's longest bounded run against a host that takes nothing: the
  // connect time-out, the start and the stop call each waiting out the call
  // time-out (vexa-share's default), then the stop time-out.
  constexpr int64_t kConnectTimeoutMs = 5000;
  constexpr int64_t kCallTimeoutMs = 5000;
  constexpr int64_t kStopTimeoutMs = 500;
  setenv(kHostileEnv, std::to_string(seed).c_str(), 1);
  LaunchedChild share;
  const bool started = share.Start(
      VEXA_CHAOS_SHARE_PATH,
      {"--host", self, "--duration", "0.2", "--no-snapshots", "--host-log", "-", "-q",
       "--stop-timeout-ms", std::to_string(kStopTimeoutMs), "--connect-timeout-ms",
       std::to_string(kConnectTimeoutMs)},
      LaunchedChild::kCollectOutput);
  unsetenv(kHostileEnv);
  ++f->hostile_rounds;
  if (!started) {
    ++f->hostile_failures;
    return;
  }
  const bool ended = share.WaitForExit(std::chrono::milliseconds(
      bound_ms + kConnectTimeoutMs + 2 * kCallTimeoutMs + kStopTimeoutMs));
  const std::string& err = share.standard_error();
  bool failed = false;
  if (!ended) {
    std::fprintf(stderr, "chaos: hostile seed %llu: vexa-share did not end\n",
                 static_cast<unsigned long long>(seed));
    ++f->hangs;
    failed = true;
  } else {
    // A crash reports 128 + the signal's number, which no exit code matches.
    const int code = share.exit_code();
    f->hostile_exit_codes[code & 255] += 1;
    if (code != 0 && code != 1 && code != 3 && code != 4 && code != 6) {
      std::fprintf(stderr, "chaos: hostile seed %llu: vexa-share exit code %d\n",
                   static_cast<unsigned long long>(seed), code);
      failed = true;
    }
  }
  if (err.find("Sanitizer") != std::string::npos || err.find("runtime error") != std::string::npos) {
    std::fprintf(stderr, "chaos: hostile seed %llu: sanitizer report:\n%s\n",
                 static_cast<unsigned long long>(seed), err.c_str());
    failed = true;
  }
  if (failed) ++f->hostile_failures;
  if (ReapOrphans(bound_ms) < 0) ++f->processes_left;
  (void)talvor::vexa::parent::SweepStaleChannelNames();
  const std::vector<std::string> left = NamesOfParent(static_cast<pid_t>(share.pid()));
  f->names_left_after_sweep += static_cast<int>(left.size());
}

int Driver(int argc, char** argv) {
  int kills = 100;
  int hostile = 20;
  uint64_t seed = static_cast<uint64_t>(Clock::now().time_since_epoch().count());
  int64_t bound_ms = 2000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--kills") kills = std::atoi(argv[i + 1]);
    else if (key == "--hostile") hostile = std::atoi(argv[i + 1]);
    else if (key == "--seed") seed = std::strtoull(argv[i + 1], nullptr, 10);
    else if (key == "--bound-ms") bound_ms = std::atoll(argv[i + 1]);
    else {
      std::fprintf(stderr, "usage: vexa_chaos [--kills N] [--hostile N] [--seed S] [--bound-ms B]\n");
      return 2;
    }
  }
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    std::fprintf(stderr, "chaos: cannot adopt orphans here\n");
    return 1;
  }
  const std::string self = SelfExecutablePath();
  std::printf("vexa_chaos: seed %llu, %d kill rounds, %d hostile rounds, bound %lld ms\n",
              static_cast<unsigned long long>(seed), kills, hostile,
              static_cast<long long>(bound_ms));
  std::fflush(stdout);
  Figures f;
  const auto start = Clock::now();
  for (int i = 0; i < kills; ++i) KillStormRound(self, seed + static_cast<uint64_t>(i), bound_ms, &f);
  const int64_t storm_ms = MillisSince(start);
  for (int i = 0; i < hostile; ++i) {
    HostileRound(self, seed + 1000000 + static_cast<uint64_t>(i), bound_ms, &f);
  }
  std::vector<int64_t> ends = f.host_end_after_parent_ms;
  std::sort(ends.begin(), ends.end());
  const int64_t p50 = ends.empty() ? 0 : ends[ends.size() / 2];
  std::printf("kill storm: %d rounds in %lld ms: %d parent kills, %d host kills, %d kills "
              "before the host existed (during the start), %d kills after the host had ended, "
              "%d undisturbed\n",
              f.rounds, static_cast<long long>(storm_ms), f.parent_kills, f.host_kills,
              f.kills_during_start, f.host_kills_late, f.no_kill);
  std::printf("host end after its parent's death: p50 %lld ms, max %lld ms over %zu hosts\n",
              static_cast<long long>(p50), static_cast<long long>(f.host_end_after_parent_max_ms),
              ends.size());
  std::printf("hangs %d, misreported outcomes %d, processes left %d, names left by kills %d "
              "(swept by the next start), names left after the sweep %d\n",
              f.hangs, f.misreports, f.processes_left, f.names_left_by_kills,
              f.names_left_after_sweep);
  std::printf("hostile host: %d rounds, %d failures; vexa-share exit codes:", f.hostile_rounds,
              f.hostile_failures);
  for (int code = 0; code < 256; ++code) {
    if (f.hostile_exit_codes[code] > 0) std::printf(" %d x%d", code, f.hostile_exit_codes[code]);
  }
  std::printf("\n");
  const bool ok = f.hangs == 0 && f.misreports == 0 && f.processes_left == 0 &&
                  f.names_left_after_sweep == 0 && f.hostile_failures == 0;
  std::printf("vexa_chaos: %s\n", ok ? "all checks held" : "FAILED");
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor

int main(int argc, char** argv) {
  using namespace talvor::vexa::test;
  if (const char* hostile_seed = std::getenv(kHostileEnv)) {
    const std::string id = OptionValue(argc, argv, "id");
    if (!id.empty()) return HostileHost(id, std::strtoull(hostile_seed, nullptr, 10)).Run();
  }
  if (argc == 4 && std::string(argv[1]) == "--role=parent") {
    return ParentRole(argv[2], std::atoi(argv[3]));
  }
  return Driver(argc, argv);
}
