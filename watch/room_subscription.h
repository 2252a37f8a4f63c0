// A viewer's subscription to one publisher of a media server's video room:
// finds the publisher, subscribes, answers the server's offer and receives
// the decoded pictures.
#ifndef WATCH_ROOM_SUBSCRIPTION_H_
#define WATCH_ROOM_SUBSCRIPTION_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "webrtc/janus_client.h"
#include "webrtc/peer.h"

namespace talvor {
namespace vexa {
namespace watch {

struct SubscriptionSettings {
  std::string server;
  std::string token;
  std::string room;
  std::string publisher;  // the publisher's id; empty: the first one there
  // How long to wait for a publisher whose video is up.
  std::chrono::milliseconds wait_for_publisher{10000};
};

class RoomSubscription {
 public:
  using Clock = std::chrono::steady_clock;

  // `on_picture` runs on a streaming thread for every decoded picture.
  RoomSubscription(SubscriptionSettings settings,
                   std::function<void(const webrtc::DecodedPicture&)> on_picture);
  // Performs Close.
  ~RoomSubscription();
  RoomSubscription(const RoomSubscription&) = delete;
  RoomSubscription& operator=(const RoomSubscription&) = delete;

  // Up to the server's report that the media path is up. False with the
  // cause.
  [[nodiscard]] bool Connect(std::string* error);
  // Handles the server's news until `deadline` or Interrupt. False with the
  // cause when the stream ended (the publisher left, the server was lost,
  // no video arrived for several seconds).
  [[nodiscard]] bool ServeUntil(Clock::time_point deadline, std::string* ended);
  // Makes a wait in Connect or ServeUntil return; any thread.
  void Interrupt();
  // Hangs up and ends the session.
  void Close();

  webrtc::PeerStats Stats() { return peer_ ? peer_->Stats() : webrtc::PeerStats{}; }
  const std::string& publisher() const { return publisher_; }

 private:
  struct Notice {
    enum class Kind { kServerEvent, kPollFailed, kLocalDescription, kCandidate, kGatheringDone, kPeerFailed };
    Kind kind;
    nlohmann::json event;
    std::string text;
    int mline = 0;
  };

  bool FindPublisher(std::string* error);
  template <typename Done>
  bool PumpUntil(Clock::time_point deadline, Done done, std::string* error);
  bool Handle(const Notice& notice, std::string* error);
  void PollLoop();
  void Push(Notice notice);

  const SubscriptionSettings settings_;
  std::function<void(const webrtc::DecodedPicture&)> on_picture_;
  webrtc::JanusClient janus_;
  uint64_t handle_ = 0;
  std::string publisher_;
  std::unique_ptr<webrtc::Peer> peer_;
  std::thread poller_;
  bool closed_ = false;

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Notice> notices_;
  bool interrupted_ = false;

  bool offered_ = false;
  bool media_up_ = false;
  // When the received byte count last grew (ServeUntil's thread).
  Clock::time_point last_video_{};
  uint64_t last_video_bytes_ = 0;
};

}  // namespace watch
}  // namespace vexa
}  // namespace talvor

#endif  // WATCH_ROOM_SUBSCRIPTION_H_
