// Subscribing to a video room publisher through the Janus HTTP API.
#include "watch/room_subscription.h"

#include <utility>
#include <vector>

namespace talvor {
namespace vexa {
namespace watch {
namespace {

constexpr auto kStepTimeout = std::chrono::seconds(10);
// A share sends every captured frame, so even an unchanging screen at a low
// rate keeps the stream busy; this much silence means it is gone.
constexpr auto kSilenceLimit = std::chrono::seconds(8);
constexpr auto kMediaUpTimeout = std::chrono::seconds(20);
using webrtc::kKeepAlivePeriod;

std::string IdText(const nlohmann::json& id) { return id.is_string() ? id.get<std::string>() : id.dump(); }

}  // namespace

RoomSubscription::RoomSubscription(SubscriptionSettings settings,
                                   std::function<void(const webrtc::DecodedPicture&)> on_picture)
    : settings_(std::move(settings)),
      on_picture_(std::move(on_picture)),
      session_(settings_.server, settings_.token, webrtc::Peer::Role::kSubscriber) {}

RoomSubscription::~RoomSubscription() { Close(); }

void RoomSubscription::Interrupt() { session_.Interrupt(); }

bool RoomSubscription::FindPublisher(std::string* error) {
  const auto deadline = Clock::now() + settings_.wait_for_publisher;
  for (;;) {
    nlohmann::json answer;
    std::string why;
    if (session_.Request({{"request", "listparticipants"}, {"room", settings_.room}}, &answer, &why)) {
      for (const nlohmann::json& participant : answer.value("participants", nlohmann::json::array())) {
        if (!participant.value("publisher", false)) continue;
        const std::string id = IdText(participant.value("id", nlohmann::json()));
        if (settings_.publisher.empty() || id == settings_.publisher) {
          publisher_ = id;
          return true;
        }
      }
      why = "nobody publishes in room " + settings_.room + " yet";
    } else if (why.find("426") == std::string::npos) {  // 426: no such room (yet)
      *error = "cannot list room " + settings_.room + ": " + why;
      return false;
    }
    if (session_.SleepUntil(Clock::now() + std::chrono::milliseconds(200))) {
      *error = "interrupted";
      return false;
    }
    if (Clock::now() >= deadline) {
      *error = why.find("426") != std::string::npos ? "room " + settings_.room + " does not exist" : why;
      return false;
    }
  }
}

bool RoomSubscription::Connect(std::string* error) {
  const auto publisher_deadline = Clock::now() + settings_.wait_for_publisher;
  if (!session_.Open(error)) return false;
  if (!FindPublisher(error)) return false;

  webrtc::Peer::Settings settings;
  settings.role = webrtc::Peer::Role::kSubscriber;
  settings.on_picture = on_picture_;
  peer_ = std::make_unique<webrtc::Peer>(settings, session_.PeerCallbacksIntoQueue());
  if (!peer_->Start(error)) return false;

  // A publisher is listed as soon as it has sent its offer, but can be
  // subscribed to only once its own media path is up: until then the room
  // answers 428 (no such feed), and the join is asked again.
  const nlohmann::json join = {{"request", "join"}, {"ptype", "subscriber"}, {"room", settings_.room},
                               {"streams", {{{"feed", publisher_}}}}};
  for (;;) {
    if (!session_.Message(join, error)) {
      *error = "cannot subscribe: " + *error;
      return false;
    }
    if (PumpUntil(Clock::now() + kStepTimeout, [this] { return offered_; }, error)) break;
    if (error->empty()) *error = "the server made no offer for publisher " + publisher_;
    if (error->find("refused: 428 ") == std::string::npos || Clock::now() >= publisher_deadline) return false;
    if (session_.SleepUntil(Clock::now() + std::chrono::milliseconds(200))) {
      *error = "interrupted";
      return false;
    }
    error->clear();
  }
  if (!PumpUntil(Clock::now() + kMediaUpTimeout, [this] { return media_up_; }, error)) {
    if (error->empty()) *error = "the media path did not come up (ICE/DTLS)";
    return false;
  }
  return true;
}

bool RoomSubscription::ServeUntil(Clock::time_point deadline, std::string* ended) {
  auto next_keepalive = Clock::now() + kKeepAlivePeriod;
  if (last_video_ == Clock::time_point()) last_video_ = Clock::now();
  for (;;) {
    const auto wake = std::min(deadline, next_keepalive);
    ended->clear();
    if (!PumpUntil(wake, [] { return false; }, ended) && !ended->empty()) return false;
    if (session_.interrupted()) return true;
    const auto now = Clock::now();
    // A publisher that leaves does not always reach its subscribers as an
    // event (it may leave while they connect): a silent stream ends too.
    const uint64_t bytes = Stats().bytes;
    if (bytes != last_video_bytes_) {
      last_video_bytes_ = bytes;
      last_video_ = now;
    } else if (now - last_video_ >= kSilenceLimit) {
      *ended = "no video from publisher " + publisher_ + " for " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kSilenceLimit).count()) +
               " s (it left, or stopped sending)";
      return false;
    }
    if (now >= deadline) return true;
    if (now >= next_keepalive) {
      std::string why;
      if (!session_.KeepAlive(&why)) {
        *ended = "lost the server: " + why;
        return false;
      }
      next_keepalive = now + kKeepAlivePeriod;
    }
  }
}

template <typename Done>
bool RoomSubscription::PumpUntil(Clock::time_point deadline, Done done, std::string* error) {
  const webrtc::RoomSession::NoticeHandler handler = [this](const webrtc::Notice& notice, std::string* why) {
    return Handle(notice, why);
  };
  switch (session_.PumpUntil(deadline, done, handler, error)) {
    case webrtc::RoomSession::Pump::kDone:
      return true;
    case webrtc::RoomSession::Pump::kInterrupted:
      *error = "interrupted";
      return false;
    case webrtc::RoomSession::Pump::kDeadline:
    case webrtc::RoomSession::Pump::kFailed:
      break;
  }
  return false;
}

bool RoomSubscription::Handle(const webrtc::Notice& notice, std::string* error) {
  using Notice = webrtc::Notice;
  using RoomEvent = webrtc::RoomEvent;
  switch (notice.kind) {
    case Notice::Kind::kPollFailed:
      *error = "lost the server: " + notice.text;
      return false;
    case Notice::Kind::kPeerFailed:
      *error = notice.text;
      return false;
    case Notice::Kind::kServerEvent:
      break;
    default:
      // ICE news: a viewer has no other path to mend to; a stream that stays
      // away ends by the silence limit. Candidates and the own answer are
      // the room session's part.
      return true;
  }
  const RoomEvent read = session_.Read(notice.event);
  switch (read.kind) {
    case RoomEvent::Kind::kOther:
      return true;
    case RoomEvent::Kind::kMediaUp:
      media_up_ = true;
      return true;
    case RoomEvent::Kind::kEnded:
      *error = "the server ended the stream (" + read.why + ")";
      return false;
    case RoomEvent::Kind::kRefused:
      *error = "the video room refused: " + read.why;
      return false;
    case RoomEvent::Kind::kPlugin:
      break;
  }
  if (read.data != nullptr) {
    for (const nlohmann::json& gone : webrtc::GoneMembers(*read.data)) {
      if (IdText(gone) == publisher_) {
        *error = "the publisher left the room";
        return false;
      }
    }
  }
  if (read.description != nullptr && !offered_) {
    if (!peer_->SetRemoteDescription(read.description->value("sdp", std::string()), error)) return false;
    offered_ = true;
  }
  return true;
}

void RoomSubscription::Close() {
  peer_.reset();
  session_.Close();
}

}  // namespace watch
}  // namespace vexa
}  // namespace talvor
