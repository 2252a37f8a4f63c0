// Frame path measurements: the receiving role, the frame sources, and the
// measuring side that collects their figures.
#include "benchmarks/frame_path.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/internal/ipc/vexa_ipc.h"
#include "base/internal/ipc/vexa_ipc_sender.h"
#include "base/internal/ipc/vexa_ipc_receiver.h"
#include "base/internal/protocol/vexa_ipc_messages.h"
#include "benchmarks/descriptor_io.h"
#include "benchmarks/peer_process.h"
#include "benchmarks/proc_stats.h"
#include "benchmarks/sample_stats.h"
#include "parent/host_controller.h"
#include "parent/host_frame.h"
#include "talvor_rtc_wrapper/vexa_test_pattern.h"

namespace talvor {
namespace vexa {
namespace bench {

namespace {

// Frames before this one warm the path up (page faults of fresh mappings) and
// are not counted.
constexpr int kWarmUpFrames = 3;
constexpr uint32_t kStartScreenCapture = 4;

// Counts frames at the receiving end; the last frame posts completion.
class FrameTally {
 public:
  // Reserving room for every latency up front keeps the vector from reallocating on the receiving
  // thread in the middle of a measurement.
  FrameTally(int frames, pid_t source) : frames_(frames), source_(source) {
    latencies_.reserve(static_cast<size_t>(frames));
  }
  // The host route builds the tally before the host process exists, so the pid is filled in here.
  // It has to be set before frames flow, because OnFrame reads source_ without a lock.
  void set_source(pid_t source) { source_ = source; }

  // Called on the receiving thread with the frame's Y plane (which carries
  // the capture stamp) and the message size.
  void OnFrame(const uint8_t* y_plane, size_t y_length, size_t message_bytes) {
    // The clock is read before anything else, so decoding the stamp and reading CPU times do not
    // count as latency. The stamp was taken in another process, so both sides need the same
    // system-wide clock.
    const int64_t now = NowNs();
    uint32_t number = 0;
    int64_t captured_ns = 0;
    if (!talvor::vexa::pattern::DecodeStamp(y_plane, y_length, &number, &captured_ns)) {
      // A frame without a valid stamp is still counted as received. The run therefore reaches its
      // last frame instead of timing out, and MeasureFramePath rejects it by the nonzero
      // bad_frames.
      ++bad_frames_;
    }
    const int index = received_++;
    // With three warm-up frames, index 3 is the first measured one. Its arrival starts the clock
    // and both CPU readings.
    if (index == kWarmUpFrames) {
      first_ns_ = now;
      source_cpu_start_ = ProcessCpuNs(source_);
      own_cpu_start_ = OwnCpuNs();
    }
    if (index >= kWarmUpFrames) {
      latencies_.push_back(now - captured_ns);
      // The first measured frame arrived before the clock started, so its bytes are left out.
      // Bytes and elapsed time then cover the same frames, while its latency is still a sample.
      if (index > kWarmUpFrames) bytes_ += message_bytes;
    }
    // The source's CPU time is read one frame before the last: its threads
    // are all alive then (a capture thread may end right after its last
    // frame, and an ended thread's time is no longer in the sum).
    if (received_ == frames_ - 1) source_cpu_end_ = ProcessCpuNs(source_);
    if (received_ == frames_) {
      last_ns_ = now;
      own_cpu_end_ = OwnCpuNs();
      // The figures above are written without the lock, by the receiving thread alone. Taking the
      // mutex to set complete_ makes them visible to the thread that returns from WaitComplete, so
      // Report must run after that wait, or on the receiving thread itself.
      std::lock_guard<std::mutex> lock(mutex_);
      complete_ = true;
      done_.notify_all();
    }
  }

  // Returns false when the bound passes before the last frame arrives. The predicate covers both
  // spurious wakeups and a completion posted before the wait began.
  bool WaitComplete(std::chrono::seconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    return done_.wait_for(lock, bound, [&] { return complete_; });
  }

  // Writes the raw figures as result lines: the frames after the first
  // measured one, the time they took, their bytes and both sides' CPU time.
  void Report() const {
    // For 100 frames, 97 are measured (indexes 3 to 99). That gives 97 latencies but 96 intervals
    // between arrivals, hence the reported count of 96.
    const int measured = frames_ - kWarmUpFrames;
    ResultWriter::Samples("latency", latencies_);
    ResultWriter::Value("frames", measured - 1);
    ResultWriter::Value("elapsed_ns", static_cast<double>(last_ns_ - first_ns_));
    ResultWriter::Value("bytes", static_cast<double>(bytes_));
    // Scaled from the frames between the two readings to all measured ones.
    const int source_frames = measured - 2;
    // For 100 frames, the source's CPU time is read at index 3 and again at index 98, which spans
    // 95 frames. Multiplying by 96 / 95 brings it to the 96 frames of the other figures. With five
    // frames or fewer no frame lies between the readings, so 0 is reported.
    ResultWriter::Value("src_cpu_ns", source_frames > 0 ? static_cast<double>(source_cpu_end_ - source_cpu_start_) *
                                                              (measured - 1) / source_frames
                                                        : 0.0);
    ResultWriter::Value("rcv_cpu_ns", static_cast<double>(own_cpu_end_ - own_cpu_start_));
    ResultWriter::Value("bad_frames", bad_frames_);
  }

 private:
  const int frames_;
  pid_t source_;
  int received_ = 0;
  int bad_frames_ = 0;
  int64_t first_ns_ = 0, last_ns_ = 0;
  int64_t source_cpu_start_ = 0, source_cpu_end_ = 0;
  int64_t own_cpu_start_ = 0, own_cpu_end_ = 0;
  uint64_t bytes_ = 0;
  std::vector<int64_t> latencies_;
  // Guards complete_ only.
  std::mutex mutex_;
  std::condition_variable done_;
  bool complete_ = false;
};

void ReportPeaks(pid_t source) {
  ResultWriter::Value("src_peak_kb", static_cast<double>(PeakResidentKb(source)));
  ResultWriter::Value("rcv_peak_kb", static_cast<double>(PeakResidentKb(getpid())));
}

// A minute of slack on top of the nominal stream time: 600 frames at 60 fps give 70 seconds. An
// unpaced stream gets the minute alone.
std::chrono::seconds StreamBound(int frames, int fps) {
  return std::chrono::seconds(60 + (fps > 0 ? frames / fps : 0));
}

// Paces a source at `fps` frames per second (0: no pacing).
class Pacer {
 public:
  // The period is in whole nanoseconds, rounded down: 60 fps gives 16666666.
  explicit Pacer(int fps) : period_ns_(fps > 0 ? 1000000000 / fps : 0), start_ns_(NowNs()) {}
  void WaitForFrame(int index) const {
    if (period_ns_ == 0) return;
    // Due times count from the start and not from the previous frame, so one late frame does not
    // delay those after it. At 60 fps frame 30 is due 499999980 ns after the start. A frame
    // already overdue goes out at once.
    const int64_t due = start_ns_ + index * period_ns_;
    const int64_t left = due - NowNs();
    if (left > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(left));
  }

 private:
  const int64_t period_ns_;
  const int64_t start_ns_;
};

struct StreamArgs {
  int width, height, frames, fps;
};

// Reads exactly four words, in the order StreamArgWords writes them. Callers check argc first.
StreamArgs ParseStreamArgs(char** argv) {
  return {std::atoi(argv[0]), std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3])};
}

std::vector<std::string> StreamArgWords(int width, int height, int frames, int fps) {
  return {std::to_string(width), std::to_string(height), std::to_string(frames),
          std::to_string(fps)};
}

// --- receiving ends -------------------------------------------------------

int ReceiveFromHost(const std::string& host_path, const StreamArgs& args) {
  using talvor::vexa::parent::HostController;
  using talvor::vexa::parent::HostControllerOptions;
  using talvor::vexa::parent::HostFrame;
  HostControllerOptions options;
  options.host_path = host_path;
  HostController controller(options);
  FrameTally tally(args.frames, 0);
  // The callback is installed before Start and holds a reference to tally, which therefore has to
  // exist by then.
  controller.SetFrameCallback([&](const HostFrame& frame) {
    tally.OnFrame(frame.plane[0], frame.plane_size[0], frame.block_size);
  });
  const auto started = controller.Start();
  if (!started.ok()) {
    ResultWriter::Line("error host start: " + started.message);
    return 3;
  }
  tally.set_source(controller.host_pid());
  const std::string params = "{\"width\":" + std::to_string(args.width) +
                             ",\"height\":" + std::to_string(args.height) +
                             ",\"fps\":" + std::to_string(args.fps) +
                             ",\"frames\":" + std::to_string(args.frames) + "}";
  // The source starts capturing on this call, so the tally already knows the host's pid when the
  // first frame arrives.
  if (!controller.CallEngine(kStartScreenCapture, params)) {
    ResultWriter::Line("error capture call not sent");
    return 4;
  }
  if (!tally.WaitComplete(StreamBound(args.frames, args.fps))) {
    ResultWriter::Line("error frames missing from the host");
    return 5;
  }
  // The host's peak is read while the host still runs, hence before Stop.
  ReportPeaks(controller.host_pid());
  tally.Report();
  controller.Stop();
  ResultWriter::End();
  return 0;
}

// Sets a socket buffer to `bytes`: the forcing option first (it passes the
// system's limit when the process may), the plain one otherwise.
void SetSocketBuffer(int fd, int force_option, int option, int bytes) {
  // Without the privilege the forcing option fails, and the plain one is capped by the system's
  // limit. The size granted can thus be smaller than asked, which is why the caller reads it back.
  if (setsockopt(fd, SOL_SOCKET, force_option, &bytes, sizeof(bytes)) != 0) {
    (void)setsockopt(fd, SOL_SOCKET, option, &bytes, sizeof(bytes));
  }
}

int ReceiveFromSocket(const StreamArgs& args, bool large_buffers) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 3;
  if (large_buffers) {
    constexpr int kBufferBytes = 4 * 1024 * 1024;
    SetSocketBuffer(pair[1], SO_SNDBUFFORCE, SO_SNDBUF, kBufferBytes);
    SetSocketBuffer(pair[0], SO_RCVBUFFORCE, SO_RCVBUF, kBufferBytes);
  }
  int granted = 0;
  socklen_t granted_size = sizeof(granted);
  (void)getsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &granted, &granted_size);
  // Linux doubles the requested size for its own bookkeeping and returns the doubled value. A
  // fully granted 4 MB request is reported as 8192 KB.
  ResultWriter::Value("socket_buffer_kb", granted / 1024.0);
  const int theirs = MoveFdHigh(pair[1]);
  PeerProcess source;
  if (!source.Start("frame_source_socket",
                    StreamArgWords(args.width, args.height, args.frames, args.fps), theirs)) {
    return 3;
  }
  // This copy of the source's end has to go. While the receiver holds it open, ReadAll would block
  // after the source's exit instead of seeing the end of the stream.
  close(theirs);
  FrameTally tally(args.frames, source.pid());
  std::vector<uint8_t> buffer(static_cast<size_t>(talvor::vexa::kRawDataSlotSize));
  for (int i = 0; i < args.frames; ++i) {
    // A stream socket keeps no message boundaries, so the fixed-size header is read first and
    // tells how many bytes of planes follow.
    if (!ReadAll(pair[0], buffer.data(), sizeof(VexaVideoFrameHeader))) {
      ResultWriter::Line("error socket source ended early");
      return 4;
    }
    VexaVideoFrameHeader header;
    std::memcpy(&header, buffer.data(), sizeof(header));
    const uint64_t total = talvor::vexa::VideoFrameMessageLength(header);
    // The length comes from the header just read, so it is compared with the buffer size before
    // the planes are read into the buffer.
    if (total > buffer.size() ||
        !ReadAll(pair[0], buffer.data() + sizeof(header), total - sizeof(header))) {
      ResultWriter::Line("error bad frame on the socket");
      return 4;
    }
    // The Y plane follows the header directly. The tally is called once the whole message has been
    // read, so the latency includes the transfer of all planes.
    tally.OnFrame(buffer.data() + sizeof(header), header.plane_length[0], total);
  }
  ReportPeaks(source.pid());
  // No WaitComplete is needed here: OnFrame ran on this same thread, so the figures are final when
  // the loop ends.
  tally.Report();
  close(pair[0]);
  int code = -1;
  (void)source.WaitForExit(std::chrono::seconds(10), &code);
  ResultWriter::End();
  return 0;
}

class RawDataHandler : public talvor::vexa::VexaIpcHandler {
 public:
  // Neither pointer is owned. The tally and the receiver must stay alive for as long as messages
  // can arrive.
  RawDataHandler(FrameTally* tally, const talvor::vexa::VexaIpcReceiver* receiver)
      : tally_(tally), receiver_(receiver) {}
  void OnMessageReceived(uint32_t, const char* data, int32_t length) override {
    talvor::vexa::parent::HostFrame frame;
    // The smaller of the receiver's block size and the given length limits what the decoder may
    // look at. A message that does not decode is not tallied, so the run then ends in the
    // WaitComplete timeout rather than as a bad frame.
    const int32_t received = std::min(receiver_->block_size(), length);
    if (talvor::vexa::parent::DecodeHostFrame(reinterpret_cast<const uint8_t*>(data),
                                              static_cast<size_t>(received), &frame)) {
      tally_->OnFrame(frame.plane[0], frame.plane_size[0], frame.block_size);
    }
  }

 private:
  FrameTally* const tally_;
  const talvor::vexa::VexaIpcReceiver* const receiver_;
};

int ReceiveFromRawDataChannel(const StreamArgs& args) {
  int go[2];
  // Close-on-exec matters for the write end: a source that inherited it would never see the end of
  // the pipe, and so would never leave its final read loop.
  if (pipe2(go, O_CLOEXEC) != 0) return 3;
  const int theirs = MoveFdHigh(go[0]);
  // The process id in the name keeps runs at the same time on separate channels.
  const std::string name = talvor::vexa::RawDataChannelName("vexabench" + std::to_string(getpid()));
  std::vector<std::string> words = {name};
  for (const std::string& word : StreamArgWords(args.width, args.height, args.frames, args.fps)) {
    words.push_back(word);
  }
  PeerProcess source;
  if (!source.Start("frame_source_rawdata", words, theirs)) return 3;
  close(theirs);
  std::string line;
  // The channel exists only after the source has said "ready", so the receiver must not be
  // initialized before this line arrives.
  if (!source.ReadLine(std::chrono::seconds(30), &line) || line != "ready") {
    ResultWriter::Line("error raw-data source not ready");
    return 4;
  }
  FrameTally tally(args.frames, source.pid());
  talvor::vexa::VexaIpcReceiver receiver;
  RawDataHandler handler(&tally, &receiver);
  if (!receiver.Initialize(name, &handler)) {
    ResultWriter::Line("error raw-data receiver");
    return 4;
  }
  receiver.Run(true);
  const char byte = 1;
  // The go byte is written only after the receiver runs, so the source sends no frame before
  // someone listens.
  if (write(go[1], &byte, 1) != 1) return 4;
  if (!tally.WaitComplete(StreamBound(args.frames, args.fps))) {
    ResultWriter::Line("error frames missing from the raw-data source");
    return 5;
  }
  ReportPeaks(source.pid());
  tally.Report();
  // The receiver lets go of the channel first. Closing the pipe then ends the source's wait, and
  // only after that does the source give up its side.
  receiver.Release();
  close(go[1]);
  int code = -1;
  (void)source.WaitForExit(std::chrono::seconds(10), &code);
  ResultWriter::End();
  return 0;
}

}  // namespace

// --- peer roles -----------------------------------------------------------

// frame_receiver <route> <host path> <width> <height> <frames> <fps>
VEXA_BENCH_PEER_ROLE(frame_receiver) {
  // Exit codes are shared by the roles here: 2 for bad arguments, 3 for a failed setup. The
  // receiver adds 4 for a run that broke after starting and 5 for frames that did not arrive in
  // time.
  if (argc < 6) return 2;
  // The kernel kills this process when the thread that started it ends, so an aborted benchmark
  // leaves no process behind. The sources do the same towards the receiver.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const std::string route = argv[0];
  const StreamArgs args = ParseStreamArgs(argv + 2);
  if (route == "host") return ReceiveFromHost(argv[1], args);
  if (route == "socket") return ReceiveFromSocket(args, false);
  if (route == "socket4m") return ReceiveFromSocket(args, true);
  if (route == "rawdata") return ReceiveFromRawDataChannel(args);
  return 2;
}

// Writes pattern frames as frame messages (header, then the planes) to the
// stream socket on descriptor 4.
VEXA_BENCH_PEER_ROLE(frame_source_socket) {
  if (argc < 4) return 2;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const StreamArgs args = ParseStreamArgs(argv);
  talvor::vexa::pattern::I420PatternWriter writer(args.width, args.height);
  const Pacer pacer(args.fps);
  for (int i = 0; i < args.frames; ++i) {
    pacer.WaitForFrame(i);
    VexaVideoFrame frame = writer.Fill(static_cast<uint32_t>(i));
    // The stamp is written after the pattern is filled in, so latency covers the path and not the
    // drawing of the frame.
    talvor::vexa::pattern::I420PatternWriter::Stamp(&frame, NowNs());
    VexaVideoFrameHeader header = talvor::vexa::EncodeVideoFrameHeader(frame, VexaVideoFrameBufferConfig{});
    // One gathered write sends header and planes from where they lie, without first copying them
    // into one block.
    iovec parts[4] = {{&header, sizeof(header)},
                      {frame.planes[0], frame.plane_lengths[0]},
                      {frame.planes[1], frame.plane_lengths[1]},
                      {frame.planes[2], frame.plane_lengths[2]}};
    if (!WriteVectorAll(kPeerFdA, parts, 4)) return 3;
  }
  return 0;
}

// frame_source_rawdata <name> <width> <height> <frames> <fps>: creates the
// raw-data channel, says "ready", waits for a byte on descriptor 4, then
// sends frame messages built in one area; waits for the end of descriptor 4
// before it releases the channel.
VEXA_BENCH_PEER_ROLE(frame_source_rawdata) {
  if (argc < 5) return 2;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const StreamArgs args = ParseStreamArgs(argv + 1);
  talvor::vexa::VexaIpcSender sender;
  if (!sender.Initialize(argv[0])) return 3;
  ResultWriter::Line("ready");
  char byte = 0;
  if (read(kPeerFdA, &byte, 1) != 1) return 4;
  talvor::vexa::pattern::I420PatternWriter writer(args.width, args.height);
  std::vector<char> area(sizeof(VexaVideoFrameHeader) + writer.frame_bytes());
  const Pacer pacer(args.fps);
  for (int i = 0; i < args.frames; ++i) {
    pacer.WaitForFrame(i);
    VexaVideoFrame frame = writer.Fill(static_cast<uint32_t>(i));
    talvor::vexa::pattern::I420PatternWriter::Stamp(&frame, NowNs());
    const VexaVideoFrameHeader header = talvor::vexa::EncodeVideoFrameHeader(frame, VexaVideoFrameBufferConfig{});
    std::memcpy(area.data(), &header, sizeof(header));
    size_t offset = sizeof(header);
    // Send takes a single contiguous block, so the planes are packed behind the header without
    // gaps. This copy comes after the stamp and is part of the measured latency.
    for (int p = 0; p < 3; ++p) {
      std::memcpy(area.data() + offset, frame.planes[p], frame.plane_lengths[p]);
      offset += frame.plane_lengths[p];
    }
    sender.Send(area.data(), static_cast<int32_t>(offset));
  }
  // Blocks until the receiver closes its end of the pipe, which keeps the sender and its channel
  // alive while the last frames are being read.
  while (read(kPeerFdA, &byte, 1) > 0) {
  }
  return 0;
}

// --- measuring side -------------------------------------------------------

const char* FrameRouteName(FrameRoute route) {
  // These words are also the route argument that frame_receiver compares against, so both places
  // have to change together.
  switch (route) {
    case FrameRoute::kHost: return "host";
    case FrameRoute::kUnixSocket: return "socket";
    case FrameRoute::kUnixSocketLarge: return "socket4m";
    case FrameRoute::kRawDataChannel: return "rawdata";
  }
  return "?";
}

FramePathFigures MeasureFramePath(FrameRoute route, const std::string& host_path, int width,
                                  int height, int frames, int fps) {
  FramePathFigures figures;
  // The "-" keeps the argument positions fixed when there is no host path. Only the host route
  // reads that word.
  std::vector<std::string> words = {FrameRouteName(route), host_path.empty() ? "-" : host_path};
  for (const std::string& word : StreamArgWords(width, height, frames, fps)) words.push_back(word);
  PeerProcess receiver;
  if (!receiver.Start("frame_receiver", words)) {
    figures.error = "receiver did not start";
    return figures;
  }
  ResultMap results;
  SampleMap samples;
  // The 30 seconds on top of the receiver's own frame wait leave time for starting up and for
  // reporting a timeout of its own.
  if (!receiver.ReadResults(StreamBound(frames, fps) + std::chrono::seconds(30), &results,
                            &figures.error, &samples)) {
    return figures;
  }
  int code = -1;
  (void)receiver.WaitForExit(std::chrono::seconds(15), &code);
  if (results["bad_frames"] != 0) {
    figures.error = "frames arrived without a valid stamp";
    return figures;
  }
  // Only raw figures, peaks and the buffer size are set here; Add derives the rates and
  // percentiles. The socket buffer figure is reported by the socket routes alone and is 0
  // otherwise, since a missing map entry reads as zero.
  FramePathFigures block;
  block.ok = true;
  block.latency_ns = std::move(samples["latency"]);
  block.frames = static_cast<int64_t>(results["frames"]);
  block.elapsed_ns = static_cast<int64_t>(results["elapsed_ns"]);
  block.bytes = static_cast<int64_t>(results["bytes"]);
  block.source_cpu_ns = static_cast<int64_t>(results["src_cpu_ns"]);
  block.receiver_cpu_ns = static_cast<int64_t>(results["rcv_cpu_ns"]);
  block.source_peak_mb = results["src_peak_kb"] / 1024.0;
  block.receiver_peak_mb = results["rcv_peak_kb"] / 1024.0;
  block.socket_buffer_kb = results["socket_buffer_kb"];
  figures.Add(block);
  return figures;
}

void FramePathFigures::Add(const FramePathFigures& block) {
  // Has to be taken before the sums change. A fresh total has ok == false, and this flag lets the
  // first good block turn it true. After a failed block the total stays failed, whatever follows,
  // and keeps the first error text.
  const bool first = frames == 0 && error.empty();
  ok = block.ok && (first || ok);
  if (!block.ok && error.empty()) error = block.error;
  latency_ns.insert(latency_ns.end(), block.latency_ns.begin(), block.latency_ns.end());
  frames += block.frames;
  elapsed_ns += block.elapsed_ns;
  bytes += block.bytes;
  source_cpu_ns += block.source_cpu_ns;
  receiver_cpu_ns += block.receiver_cpu_ns;
  source_peak_mb = std::max(source_peak_mb, block.source_peak_mb);
  receiver_peak_mb = std::max(receiver_peak_mb, block.receiver_peak_mb);
  socket_buffer_kb = std::max(socket_buffer_kb, block.socket_buffer_kb);
  // Rates come from the summed raw figures, not from averaging blocks: 96 frames in 1 s and 96 in
  // 3 s give 192 / 4 = 48 fps, where the mean of the two rates would be 64.
  const double seconds = static_cast<double>(elapsed_ns) / 1e9;
  frames_per_second = seconds > 0 ? static_cast<double>(frames) / seconds : 0;
  megabytes_per_second = seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0;
  // Percentiles of separate blocks cannot be combined, so they are computed again over all samples
  // collected so far.
  const SampleSummary latency = Summarize(latency_ns);
  latency_p50_us = latency.p50_us;
  latency_p99_us = latency.p99_us;
  source_cpu_ms_per_frame = frames > 0 ? static_cast<double>(source_cpu_ns) / 1e6 / static_cast<double>(frames) : 0;
  receiver_cpu_ms_per_frame =
      frames > 0 ? static_cast<double>(receiver_cpu_ns) / 1e6 / static_cast<double>(frames) : 0;
}

std::vector<int64_t> MeasureFrameCopies(int width, int height, int copies) {
  // I420 takes one and a half bytes per pixel: 1920 x 1080 gives 3110400 bytes plus the header.
  // The cast comes first so that the product is computed in size_t.
  const size_t bytes = sizeof(VexaVideoFrameHeader) + static_cast<size_t>(width) * height * 3 / 2;
  std::vector<char> from(bytes, 1), to(bytes, 0);
  std::vector<int64_t> samples;
  samples.reserve(static_cast<size_t>(copies));
  for (int i = -2; i < copies; ++i) {  // two copies first, to warm caches and TLB
    // Each pass changes one source byte: i = -2 writes -2 at offset 0, i = -1 writes -1 at offset
    // 1. The check after the copy can then only pass if this pass really copied. The check lies
    // outside the timed span, and a mismatch returns no samples at all.
    from[static_cast<size_t>(i + 2) % bytes] = static_cast<char>(i);
    const int64_t start = NowNs();
    std::memcpy(to.data(), from.data(), bytes);
    const int64_t took = NowNs() - start;
    // Keeps the copy from being left out: its result is read.
    if (to[static_cast<size_t>(i + 2) % bytes] != static_cast<char>(i)) return {};
    if (i >= 0) samples.push_back(took);
  }
  return samples;
}

}  // namespace bench
}  // namespace vexa
}  // namespace talvor
