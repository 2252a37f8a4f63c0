// The message path across two processes: 2056-byte messages through VexaIpc
// and, side by side, through a Unix domain socket and a pipe pair; and the
// round trip of an engine call to its echo event through the host.
#ifndef BENCHMARKS_MESSAGE_PATH_H_
#define BENCHMARKS_MESSAGE_PATH_H_

#include <cstdint>
#include <string>
#include <vector>

#include "benchmarks/sample_stats.h"

namespace talvor {
namespace vexa {
namespace bench {

struct MessagePathFigures {
  bool ok = false;
  std::string error;
  SampleSummary one_way;     // send to receipt in the other process
  SampleSummary round_trip;  // send to the echo's receipt
  double messages_per_second = 0;  // one way, streamed back to back
  // The raw figures, so that blocks run at different times add up.
  std::vector<int64_t> one_way_ns, round_trip_ns;
  int64_t streamed = 0, stream_ns = 0;

  // Adds one block's samples and recomputes the summaries; a failed block
  // makes the whole figure failed.
  void Add(const MessagePathFigures& block);
};

enum class MessageTransport { kVexaIpc, kUnixSocket, kPipePair };

[[nodiscard]] const char* TransportName(MessageTransport transport);

// Ping-pong for latency (`pings` samples after a warm-up) and a stream of
// `stream` messages for throughput, between this process and a peer.
[[nodiscard]] MessagePathFigures MeasureMessagePath(MessageTransport transport, int pings,
                                                    int stream);

struct HostEchoFigures {
  bool ok = false;
  std::string error;
  SampleSummary round_trip;   // engine call sent to its "onApiCall" event received
  double calls_per_second = 0;  // one call at a time
  std::vector<int64_t> round_trip_ns;
  int64_t calls = 0, calls_ns = 0;

  void Add(const HostEchoFigures& block);
};

// Launches the host from a peer playing the parent application and times
// `calls` echo calls (engine identifier 7), one at a time. Each call is a
// 2056-byte message (a call with a 1020-byte buffer), like the others' pings.
[[nodiscard]] HostEchoFigures MeasureHostEcho(const std::string& host_path, int calls);

}  // namespace bench
}  // namespace vexa
}  // namespace talvor

#endif  // BENCHMARKS_MESSAGE_PATH_H_
