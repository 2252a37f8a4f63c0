// Fans one publisher of a room on the origin media server out to edge
// servers through the video room's remote publishers: on each edge the room
// and a remote publisher, on the origin a forward of the publisher's streams
// to it. Viewers on an edge then watch as if on the origin.
//
// A thread of its own keeps every edge set up: an edge that cannot be
// reached, or that restarted (its session gone), is reported and set up
// again within kRelayRetryPeriod; no edge's trouble touches the publisher.
#ifndef WEBRTC_RELAY_CASCADE_H_
#define WEBRTC_RELAY_CASCADE_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "webrtc/janus_client.h"
#include "webrtc/notice_queue.h"

namespace talvor {
namespace vexa {
namespace webrtc {

inline constexpr auto kRelayRetryPeriod = std::chrono::seconds(1);

struct RelaySettings {
  std::string origin;  // the origin's API address
  std::string token;   // sent to every server when not empty
  std::string room;
  nlohmann::json publisher_id;  // as the origin's room gives it
  std::string display;
  // The publisher's streams as the room describes them: [{"type", "mindex",
  // "mid", "codec"}, ...].
  nlohmann::json streams;
  std::vector<std::string> edges;  // API addresses
  // For rooms made on an edge: the bit rate, the origin room's PIN (so that
  // an edge's viewers need it too) and the edges' room-creation key.
  int bitrate_bps = 0;
  std::string room_pin;
  std::string admin_key;
};

struct RelayReport {
  std::string edge;
  // "up": forwarded; "unreachable": not set up, retried; "down": was up and
  // is lost, retried; "removed": taken down at the end.
  std::string state;
  std::string reason;
};

struct RelayEdge;

class RelayCascade {
 public:
  // `on_report` runs on the cascade's thread.
  RelayCascade(RelaySettings settings, std::function<void(const RelayReport&)> on_report);
  // Performs Stop.
  ~RelayCascade();
  RelayCascade(const RelayCascade&) = delete;
  RelayCascade& operator=(const RelayCascade&) = delete;

  void Start();
  // Takes every forward and remote publisher down (best effort, short
  // time-outs) and ends the thread.
  void Stop();

 private:
  void Run();
  bool SetUp(RelayEdge* edge, std::string* error);
  void TearDown(RelayEdge* edge);
  bool OriginRequest(const nlohmann::json& body, nlohmann::json* answer, std::string* error);

  const RelaySettings settings_;
  const std::function<void(const RelayReport&)> on_report_;
  std::vector<std::unique_ptr<RelayEdge>> edges_;
  std::unique_ptr<JanusClient> origin_;
  uint64_t origin_handle_ = 0;
  NoticeQueue wake_;  // its interrupt is Stop's request
  std::thread thread_;
  uint64_t generation_ = 0;
};

// The host part of an HTTP address ("http://10.0.0.5:8088/janus" gives
// "10.0.0.5"); empty when there is none.
std::string HostOfUrl(const std::string& url);

}  // namespace webrtc
}  // namespace vexa
}  // namespace talvor

#endif  // WEBRTC_RELAY_CASCADE_H_
