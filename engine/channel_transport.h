// How a joined channel reaches other people. The engine picks one transport
// per join call: the stand-in (events only; the default) or, when the call
// names a media server ("server"), the WebRTC transport, which publishes the
// captured frames to that server's video room.
//
// Events of a channel with a server (channel handler; data are JSON):
//   onConnectionStateChanged {"state": s, "reason": text} on every change,
//       s one of "connecting", "connected", "reconnecting", "disconnected",
//       "failed": connecting -> connected (media path up), then
//       disconnected (left, or the server was lost); connecting -> failed
//       (the join could not be completed) or -> disconnected (left while
//       joining). While connected, a server that misses a keep-alive or
//       ends the event poll, ICE that loses the server, or a lost session
//       gives connected -> reconnecting; the transport asks again and joins
//       afresh where needed: reconnecting -> connected when it is back
//       within 8 s, else -> disconnected (the server was lost).
//   onJoinChannelSuccess {"channel":..., "uid":...} once the server reports
//       the media path as up.
//   onUserJoined / onUserOffline {"uid": id} for other publishers of the room
//       (a number when the id is decimal, else text).
//   onLocalVideoStats {"fps","kbps","encode_ms","rtt_ms","packets_lost",
//       "target_kbps","arrived_kbps","send_fps","width","height","dropped",
//       "unchanged"} once a second while connected (rtt_ms -1: not known
//       yet): target_kbps is the rate the share aims at now (below the
//       join's bitrate_kbps on a narrow link), arrived_kbps the rate that
//       reached the server by its receiver reports (-1: no new report
//       yet), send_fps the picture rate aimed at,
//       width x height the size sent, dropped the pictures rate control
//       let go and unchanged those not coded because nothing changed (both
//       counted from the join).
//   onRelayStateChanged {"relay": edge address, "state": s, "reason": text}
//       with relays: s "up" (the edge has the video), "unreachable" (it
//       could not be set up; tried again every second), "down" (it was up
//       and is lost, e.g. restarted; set up again as it comes back),
//       "removed" (taken down as the channel is left). An edge's trouble
//       never ends the channel.
//   onError {"target":"channel","api":2,"code":kChannelTransportFailed,
//       "message": cause} ahead of "failed" and of a lost server.
// After "failed" or a lost server the engine is in no channel: the next
// join starts afresh.
#ifndef ENGINE_CHANNEL_TRANSPORT_H_
#define ENGINE_CHANNEL_TRANSPORT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "talvor_rtc_wrapper/vexa_video_frame.h"
#include "webrtc/ice_servers.h"

namespace talvor {
namespace vexa {
namespace rtc {

inline constexpr const char kEventConnectionStateChanged[] = "onConnectionStateChanged";
inline constexpr const char kEventUserJoined[] = "onUserJoined";
inline constexpr const char kEventUserOffline[] = "onUserOffline";
inline constexpr const char kEventLocalVideoStats[] = "onLocalVideoStats";
inline constexpr const char kEventRelayStateChanged[] = "onRelayStateChanged";
// The most edge servers one share is relayed to.
inline constexpr size_t kMaxRelays = 16;
// The code of a channel's onError when its transport failed.
inline constexpr int kChannelTransportFailed = -6;

struct ChannelJoin {
  std::string channel;
  uint32_t uid = 0;
  std::string server;  // the media server's HTTP API address; empty: stand-in
  std::string token;   // sent with every server request when not empty
  std::string room_pin;   // the room's PIN: set on a room this join creates, given to join it
  std::string admin_key;  // the server's key for creating rooms, when it asks for one
  // Edge servers (their API addresses) the published video is relayed to.
  std::vector<std::string> relays;
  // STUN and TURN servers for the media path, and whether it must be relayed.
  std::vector<webrtc::IceServer> ice_servers;
  webrtc::IceTransport ice_transport = webrtc::IceTransport::kAll;
  // Where TURN servers without credentials get them: this file (user name,
  // then credential, one a line) or, when empty, the environment.
  std::string ice_credentials_file;
  // What the WebRTC transport sends: the bit rate it aims at (the most it
  // sends; it lowers it on a narrow link), the most pictures a second, and
  // what to give up when the budget is short: "detail" keeps the full
  // resolution and sends fewer pictures, "motion" keeps the picture rate and
  // lowers the resolution.
  int bitrate_kbps = 2000;
  int max_fps = 30;
  std::string content = "detail";
};

inline constexpr int kMinBitrateKbps = 50;
inline constexpr int kMaxBitrateKbps = 100000;
inline constexpr int kMaxSendFps = 120;

class ChannelTransport;

// What a transport tells the engine; called on the transport's own thread.
class ChannelTransportEvents {
 public:
  virtual void RaiseChannelEvent(const char* name, std::string data) = 0;
  // The transport ended by itself (failure or lost server); the engine no
  // longer counts itself in the channel. Called last, from the transport's
  // thread: the transport must not be destroyed inside this call.
  virtual void OnTransportEnded(ChannelTransport* transport) = 0;

 protected:
  ~ChannelTransportEvents() = default;
};

class ChannelTransport {
 public:
  virtual ~ChannelTransport() = default;
  // Begins the join; the outcome comes as events.
  virtual void Start() = 0;
  // One captured frame, on the capture thread; must not block.
  virtual void OnFrame(const VexaVideoFrame& frame) = 0;
  // A frame whose pixels are those of the frame before it (a still screen:
  // the capture repeats its last picture to keep the frame rate). A
  // transport may spend next to nothing on it; by default it is a frame
  // like any other.
  virtual void OnUnchangedFrame(const VexaVideoFrame& frame) { OnFrame(frame); }
  // Leaves the channel (or ends the join in progress) and waits for the
  // transport's threads. No event is raised after this returns.
  virtual void Stop() = 0;
};

// The stand-in: raises onJoinChannelSuccess at once from Start.
std::unique_ptr<ChannelTransport> MakeStandInTransport(const ChannelJoin& join,
                                                       ChannelTransportEvents* events);

// The WebRTC transport, or null with the reason when this build has none
// or the media libraries cannot start.
std::unique_ptr<ChannelTransport> MakeWebRtcTransport(const ChannelJoin& join,
                                                      ChannelTransportEvents* events,
                                                      std::string* error);

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

#endif  // ENGINE_CHANNEL_TRANSPORT_H_
