// In-process benchmarks and the reporter that keeps their times for the
// table of ratios.
#include "benchmarks/in_process.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/internal/ipc/vexa_ipc.h"
#include "base/internal/ipc/vexa_ipc_sender.h"
#include "base/internal/logging/vexa_logging.h"

namespace talvor {
namespace vexa {
namespace bench {

namespace {

constexpr size_t kFrameHeaderBytes = 576;

std::atomic<uint64_t> allocation_count{0};

uint64_t Allocations() { return allocation_count.load(std::memory_order_relaxed); }

// Write system calls of this process so far ("syscw" of /proc/self/io).
int64_t WriteCalls() {
  FILE* file = std::fopen("/proc/self/io", "r");
  if (file == nullptr) return -1;
  char line[128];
  long long count = -1;
  while (std::fgets(line, sizeof(line), file) != nullptr) {
    if (std::sscanf(line, "syscw: %lld", &count) == 1) break;
  }
  std::fclose(file);
  return count;
}

size_t I420MessageBytes(int64_t width, int64_t height) {
  return kFrameHeaderBytes + static_cast<size_t>(width * height * 3 / 2);
}

// One copy of a frame message between two buffers that are already touched:
// the most any frame path can move per second on this machine.
void FrameMemcpy(benchmark::State& state) {
  const size_t bytes = I420MessageBytes(state.range(0), state.range(1));
  std::vector<char> source(bytes, 1), target(bytes, 2);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), bytes);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(FrameMemcpy)->Args({1280, 720})->Args({1920, 1080})->Args({2560, 1600});

// One 2056-byte message written into the message channel and read out again
// by the same thread: the slot protocol's cost without any waiting.
void MessageSlotWriteRead(benchmark::State& state) {
  const std::string name = "vexabench" + std::to_string(getpid()) + "slot";
  talvor::vexa::VexaMessageChannels writer;
  talvor::vexa::VexaMessageChannels reader;
  if (writer.create(name, 2) != 0 || writer.open(name) != 0 || reader.open(name) != 0 ||
      writer.open_channel(0, shm_role::writer) != 0 || reader.open_channel(0, shm_role::reader) != 0) {
    state.SkipWithError("message segment could not be set up");
    writer.remove(name);
    return;
  }
  writer.remove(name);
  const unsigned char header[8] = {100, 0, 0, 0, 0, 8, 0, 0};
  std::vector<char> payload(talvor::vexa::kMaxPayloadSize, 3);
  std::vector<char> buffer(talvor::vexa::kMessageSlotSize);
  for (auto _ : state) {
    benchmark::DoNotOptimize(writer.write(0, {{header, 8}, {payload.data(), 2048}}));
    benchmark::DoNotOptimize(reader.read(0, buffer.data(), talvor::vexa::kMessageSlotSize));
  }
  reader.close_channel(0, shm_role::reader);
  writer.close_channel(0, shm_role::writer);
}
BENCHMARK(MessageSlotWriteRead);

// One frame message written into the raw-data channel and read out again by
// the same thread: two copies, against FrameMemcpy's one.
void RawDataWriteRead(benchmark::State& state) {
  const size_t bytes = I420MessageBytes(state.range(0), state.range(1));
  const std::string name = "vexabench" + std::to_string(getpid()) + "raw";
  talvor::vexa::VexaRawDataChannel writer;
  talvor::vexa::VexaRawDataChannel reader;
  if (writer.create(name, 1) != 0 || writer.open(name) != 0 || reader.open(name) != 0 ||
      writer.open_channel(0, shm_role::writer) != 0 || reader.open_channel(0, shm_role::reader) != 0) {
    state.SkipWithError("raw-data segment could not be set up");
    writer.remove(name);
    return;
  }
  writer.remove(name);
  std::vector<char> block(bytes, 5);
  std::vector<char> buffer(talvor::vexa::kRawDataSlotSize, 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(writer.write(0, block.data(), static_cast<int32_t>(bytes)));
    benchmark::DoNotOptimize(
        reader.read(0, buffer.data(), talvor::vexa::kRawDataSlotSize));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  reader.close_channel(0, shm_role::reader);
  writer.close_channel(0, shm_role::writer);
}
BENCHMARK(RawDataWriteRead)->Args({1920, 1080});

// Setting up and giving up the raw-data channel as the host does at start:
// create and lay out the 12 MB segment, map it, attach, release.
void RawDataChannelSetUp(benchmark::State& state) {
  const std::string name = "vexabench" + std::to_string(getpid()) + "setup";
  for (auto _ : state) {
    talvor::vexa::VexaIpcSender sender;
    if (!sender.Initialize(name)) {
      state.SkipWithError("raw-data channel could not be set up");
      return;
    }
    sender.Release();
  }
}
BENCHMARK(RawDataChannelSetUp)->Unit(benchmark::kMillisecond);

// The host's info line for one received message, as the host writes it
// (same statement, a 2048-byte call payload), with standard output sent to
// /dev/null. Counts the heap allocations and write system calls per line.
void HostInfoLine(benchmark::State& state) {
  std::fflush(stdout);
  const int kept = dup(1);
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (kept < 0 || null_fd < 0 || dup2(null_fd, 1) < 0) {
    state.SkipWithError("standard output could not be redirected");
    return;
  }
  char payload[2048] = {7};
  char text[2049];
  const uint64_t allocations_before = Allocations();
  const int64_t writes_before = WriteCalls();
  for (auto _ : state) {
    std::memcpy(text, payload, sizeof(payload));
    text[2048] = '\0';
    VEXA_LOG_INFO("talvor::vexa::rtc::VexaRtcMain::OnMessageReceived", "cmd {} payload {} len {}", 3u,
                  static_cast<const char*>(text), 2048);
  }
  const double lines = static_cast<double>(state.iterations());
  state.counters["allocs_per_line"] = static_cast<double>(Allocations() - allocations_before) / lines;
  state.counters["writes_per_line"] = static_cast<double>(WriteCalls() - writes_before) / lines;
  std::fflush(stdout);
  dup2(kept, 1);
  close(kept);
  close(null_fd);
}
BENCHMARK(HostInfoLine);

// Prints as the console reporter does (without colours: the output is read
// as a table in a log or a file) and keeps each run's time per
// iteration.
class KeepingReporter : public benchmark::ConsoleReporter {
 public:
  explicit KeepingReporter(InProcessTimes* times) : ConsoleReporter(OO_Tabular), times_(times) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      (*times_)[run.benchmark_name()] =
          run.real_accumulated_time / static_cast<double>(run.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  InProcessTimes* const times_;
};

}  // namespace

InProcessTimes RunInProcessBenchmarks(bool short_mode, const std::vector<std::string>& flags) {
  std::vector<std::string> words = {"vexa_bench"};
  if (short_mode) words.push_back("--benchmark_min_time=0.01");
  words.insert(words.end(), flags.begin(), flags.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);
  benchmark::Initialize(&argc, argv.data());
  InProcessTimes times;
  KeepingReporter reporter(&times);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return times;
}

}  // namespace bench
}  // namespace vexa
}  // namespace talvor

// Every malloc of the benchmark program is counted (one relaxed increment),
// so that a measurement can say how many allocations it makes; operator new
// comes here too. The C library's own entry does the work.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* malloc(size_t size) {
  talvor::vexa::bench::allocation_count.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
