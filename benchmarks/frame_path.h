// The frame path across two processes: I420 frames from the stand-in engine
// through the host to a parent's receiver, side by side with the same frame
// messages through a Unix domain socket and through the raw-data channel
// alone (no host).
#ifndef BENCHMARKS_FRAME_PATH_H_
#define BENCHMARKS_FRAME_PATH_H_

#include <cstdint>
#include <string>
#include <vector>

namespace talvor {
namespace vexa {
namespace bench {

// kUnixSocket keeps the system's default socket buffers; kUnixSocketLarge
// asks for 4 MB buffers on both ends, room for a whole 1080p frame.
enum class FrameRoute { kHost, kUnixSocket, kUnixSocketLarge, kRawDataChannel };

[[nodiscard]] const char* FrameRouteName(FrameRoute route);

struct FramePathFigures {
  bool ok = false;
  std::string error;
  double frames_per_second = 0;
  double megabytes_per_second = 0;  // frame message bytes, 10^6 per MB
  double latency_p50_us = 0;        // capture stamp to the receiver's callback
  double latency_p99_us = 0;
  double source_cpu_ms_per_frame = 0;    // the host, or the socket / channel writer
  double receiver_cpu_ms_per_frame = 0;  // the parent application
  double source_peak_mb = 0;             // peak resident set, 2^20 bytes per MB
  double receiver_peak_mb = 0;
  double socket_buffer_kb = 0;           // socket routes: send buffer as granted
  // The raw figures, so that blocks run at different times add up.
  std::vector<int64_t> latency_ns;
  int64_t frames = 0, elapsed_ns = 0, bytes = 0, source_cpu_ns = 0, receiver_cpu_ns = 0;

  // Adds one block and recomputes the figures; a failed block makes the
  // whole figure failed.
  void Add(const FramePathFigures& block);
};

// Times `copies` single memcpys of a frame message of `width` x `height`
// (header and I420 planes) between two buffers that were touched before, one
// sample per copy.
[[nodiscard]] std::vector<int64_t> MeasureFrameCopies(int width, int height, int copies);

// Streams `frames` frames of `width` x `height` at `fps` (0: as fast as the
// path allows) and measures at the receiving end. The receiving end runs in a
// peer process of its own, so that its resident set is its own.
[[nodiscard]] FramePathFigures MeasureFramePath(FrameRoute route, const std::string& host_path,
                                                int width, int height, int frames, int fps);

}  // namespace bench
}  // namespace vexa
}  // namespace talvor

#endif  // BENCHMARKS_FRAME_PATH_H_
