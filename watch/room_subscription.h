// A viewer's subscription to one publisher of a media server's video room:
// finds the publisher, subscribes, answers the server's offer and receives
// the decoded pictures.
#ifndef WATCH_ROOM_SUBSCRIPTION_H_
#define WATCH_ROOM_SUBSCRIPTION_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "webrtc/ice_servers.h"
#include "webrtc/peer.h"
#include "webrtc/room_session.h"

namespace talvor {
namespace vexa {
namespace watch {

struct SubscriptionSettings {
  std::string server;
  std::string token;
  std::string room;
  std::string room_pin;   // given when the room has a PIN
  std::string publisher;  // the publisher's id; empty: the first one there
  // How long to wait for a publisher whose video is up.
  std::chrono::milliseconds wait_for_publisher{10000};
  // STUN and TURN servers (with their credentials) and the candidate policy.
  std::vector<webrtc::IceServer> ice_servers;
  webrtc::IceTransport ice_transport = webrtc::IceTransport::kAll;
  // False: the frames are counted (Stats().frames), not decoded, and no
  // picture is handed on.
  bool decode = true;
};

class RoomSubscription {
 public:
  using Clock = std::chrono::steady_clock;

  // Why a stream ended, which decides what the viewer does next.
  enum class EndKind {
    kShareEnded,    // the server says the publisher left: the share is over
    kShareStopped,  // the publisher is still listed, but no video came while the server answered
    kServerLost,    // the server stopped answering or lost the session: it may come back
    kFailed,        // the subscription itself failed
  };
  struct Ending {
    EndKind kind = EndKind::kFailed;
    std::string why;
  };

  // `on_picture` runs on a streaming thread for every decoded picture;
  // `on_coded`, when given, on the same thread for every received VP8 frame
  // just before it is decoded.
  RoomSubscription(SubscriptionSettings settings, std::function<void(const webrtc::DecodedPicture&)> on_picture,
                   std::function<void(const media::Vp8Frame&)> on_coded = nullptr);
  // Performs Close.
  ~RoomSubscription();
  RoomSubscription(const RoomSubscription&) = delete;
  RoomSubscription& operator=(const RoomSubscription&) = delete;

  // Up to the server's report that the media path is up. False with the
  // cause.
  [[nodiscard]] bool Connect(std::string* error);
  // Handles the server's news until `deadline` or Interrupt. False with the
  // cause when the stream ended: the publisher left (the server says so, or
  // no longer lists it), the server was lost, or no video arrived for a few
  // seconds while the server went on answering.
  [[nodiscard]] bool ServeUntil(Clock::time_point deadline, Ending* ending);
  // Makes a wait in Connect or ServeUntil return; any thread.
  void Interrupt();
  // Hangs up and ends the session.
  void Close();

  webrtc::PeerStats Stats() { return peer_ ? peer_->Stats() : webrtc::PeerStats{}; }
  const std::string& publisher() const { return publisher_; }

 private:
  bool FindPublisher(std::string* error);
  // Asks the server whether the publisher is still in the room. False with
  // `ending` set when it is not or the server did not answer.
  bool PublisherListed(Ending* ending);
  template <typename Done>
  bool PumpUntil(Clock::time_point deadline, Done done, std::string* error);
  bool Handle(const webrtc::Notice& notice, std::string* error);

  const SubscriptionSettings settings_;
  std::function<void(const webrtc::DecodedPicture&)> on_picture_;
  std::function<void(const media::Vp8Frame&)> on_coded_;
  webrtc::RoomSession session_;  // its interrupt is Interrupt's
  std::string publisher_;
  std::unique_ptr<webrtc::Peer> peer_;

  bool offered_ = false;
  bool media_up_ = false;
  // When the received byte count last grew, and when the server last ended
  // a slow answer (ServeUntil's thread): silence counts from the later one,
  // since a server that stalls stalls the video too.
  Clock::time_point last_video_{};
  Clock::time_point last_stall_{};
  Clock::time_point next_check_{};
  EndKind end_kind_ = EndKind::kFailed;  // of the failure Handle reports
  uint64_t last_video_bytes_ = 0;
};

}  // namespace watch
}  // namespace vexa
}  // namespace talvor

#endif  // WATCH_ROOM_SUBSCRIPTION_H_
