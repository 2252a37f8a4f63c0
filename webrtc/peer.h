// One WebRTC peer connection through GStreamer's webrtcbin, as the publisher
// (codes pushed I420 frames to VP8 on an encoder thread of its own and sends
// them) or the subscriber (receives and decodes VP8 video, or only counts its
// frames). ICE runs through libnice with UPnP and TCP candidates off: host
// candidates, and those of the STUN and TURN servers given; with
// IceTransport::kRelay relayed ones only.
//
// The owner drives the offer/answer exchange and is told through callbacks,
// which run on GStreamer's threads and must only hand the news on (queue it).
#ifndef WEBRTC_PEER_H_
#define WEBRTC_PEER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/i420_picture.h"
#include "media/vp8_frame.h"
#include "webrtc/ice_servers.h"
#include "webrtc/rate_controller.h"

namespace talvor {
namespace vexa {
namespace webrtc {

// Starts GStreamer once and checks that every element the peers need is
// there; false with the names of the missing ones.
[[nodiscard]] bool EnsureGstreamer(std::string* error);

struct PeerCallbacks {
  std::function<void(const std::string& sdp)> on_local_description;  // offer or answer
  std::function<void(int mline, const std::string& candidate)> on_candidate;
  std::function<void()> on_gathering_done;
  std::function<void(const std::string& reason)> on_failure;
  // ICE lost the far end for now (false: consent checks go unanswered), or
  // has it (true: connected or completed, also the first time).
  std::function<void(bool up)> on_media_path;
};

// A decoded picture; its planes are valid during the callback only.
using DecodedPicture = media::I420Picture;

struct PeerStats {
  uint64_t frames = 0;       // encoded (publisher), or received without decoding (subscriber) so far
  uint64_t bytes = 0;        // encoded bytes so far (publisher), RTP payload bytes (subscriber)
  double encode_ms = 0;      // mean encode time of the frames since the last call
  double rtt_ms = -1;        // round-trip time the far end reports, -1 unknown
  int64_t packets_lost = 0;  // packets the far end reports lost
  // Publisher only:
  uint64_t packets_sent = 0;
  double remb_kbps = 0;      // the far end's latest estimate of the path (REMB), 0 none
  ArrivedRate::Sample receiver_report;  // the far end's latest receiver report on the stream sent
  uint64_t dropped = 0;      // pictures rate control let go so far
  uint64_t held = 0;         // pictures let go before coding so far: the pacer or the last second was full
  uint64_t unchanged = 0;    // pictures not coded because nothing changed, so far
  int target_kbps = 0;       // the encoder's rate now
  int send_fps = 0;          // the picture rate aimed at now
  int send_width = 0;        // the size sent now
  int send_height = 0;
};

struct PeerState;

class Peer {
 public:
  enum class Role { kPublisher, kSubscriber };
  struct Settings {
    Role role = Role::kPublisher;
    int bitrate_kbps = 2000;  // publisher's CBR target, the most it sends
    int max_fps = 30;         // publisher: the most pictures a second
    Content content = Content::kDetail;  // publisher: what to give up on a short budget
    std::function<void(const DecodedPicture&)> on_picture;  // subscriber, on a streaming thread
    // Subscriber: each received VP8 frame as it was coded, before decoding,
    // on a streaming thread; the bytes are valid during the call only.
    std::function<void(const media::Vp8Frame&)> on_coded;
    bool decode = true;  // subscriber: false counts the frames (Stats) and decodes none
    // TURN servers need their credentials here (FillIceCredentials).
    std::vector<IceServer> ice_servers;
    IceTransport ice_transport = IceTransport::kAll;
  };

  Peer(Settings settings, PeerCallbacks callbacks);
  // Stops the pipeline: no callback runs after this returns.
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Builds the pipeline and starts it. The publisher then makes its offer
  // (on_local_description); the subscriber waits for SetRemoteDescription.
  [[nodiscard]] bool Start(std::string* error);
  // The far end's answer (publisher) or offer (subscriber, which then
  // makes its answer).
  [[nodiscard]] bool SetRemoteDescription(const std::string& sdp, std::string* error);

  // Publisher: hands one I420 frame to the encoder thread, replacing one
  // that still waits there. Any thread; never waits for the encoder.
  void PushI420(int width, int height, const uint8_t* const planes[3], const int strides[3]);
  // The last picture pushed again (the capture read nothing new), without
  // copying it; false when there is none to repeat: push the picture then.
  [[nodiscard]] bool PushUnchanged();
  // Publisher: the bit rate to send at from now on (at most bitrate_kbps).
  void SetTargetBitrate(int kbps);

  // Counters and the far end's figures; blocks briefly for the latter.
  PeerStats Stats();

 private:
  std::unique_ptr<struct PeerState> impl_;
};

}  // namespace webrtc
}  // namespace vexa
}  // namespace talvor

#endif  // WEBRTC_PEER_H_
