// Subscribing to a video room publisher through the Janus HTTP API.
#include "watch/room_subscription.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace talvor {
namespace vexa {
namespace watch {
namespace {

constexpr auto kStepTimeout = std::chrono::seconds(10);
// A share sends every captured frame, so even an unchanging screen at a low
// rate keeps the stream busy; this much silence while the server answers
// means the share is gone.
constexpr auto kSilenceLimit = std::chrono::seconds(4);
constexpr auto kMediaUpTimeout = std::chrono::seconds(20);
// How often the viewer asks whether its publisher is still in the room;
// the question keeps the session alive too.
constexpr auto kCheckPeriod = std::chrono::seconds(1);
// An answer that takes this long means the server stalled.
constexpr auto kSlowAnswer = std::chrono::milliseconds(1000);

std::string IdText(const nlohmann::json& id) { return id.is_string() ? id.get<std::string>() : id.dump(); }

}  // namespace

RoomSubscription::RoomSubscription(SubscriptionSettings settings,
                                   std::function<void(const webrtc::DecodedPicture&)> on_picture,
                                   std::function<void(const media::Vp8Frame&)> on_coded)
    : settings_(std::move(settings)),
      on_picture_(std::move(on_picture)),
      on_coded_(std::move(on_coded)),
      session_(settings_.server, settings_.token, webrtc::Peer::Role::kSubscriber) {}

RoomSubscription::~RoomSubscription() { Close(); }

void RoomSubscription::Interrupt() { session_.Interrupt(); }

bool RoomSubscription::FindPublisher(std::string* error) {
  const auto deadline = Clock::now() + settings_.wait_for_publisher;
  for (;;) {
    nlohmann::json answer;
    std::string why;
    if (!session_.Request({{"request", "listparticipants"}, {"room", settings_.room}}, &answer, &why)) {
      // 426: no such room. A share makes its room when it starts and the
      // room stays after it, so a room that is not there is a wrong name.
      *error = why.find("426") != std::string::npos ? "room " + settings_.room + " does not exist"
                                                     : "cannot list room " + settings_.room + ": " + why;
      return false;
    }
    std::string publishing;
    for (const nlohmann::json& participant : answer.value("participants", nlohmann::json::array())) {
      if (!participant.value("publisher", false)) continue;
      const std::string id = IdText(participant.value("id", nlohmann::json()));
      if (settings_.publisher.empty() || id == settings_.publisher) {
        publisher_ = id;
        return true;
      }
      publishing += (publishing.empty() ? "" : ", ") + id;
    }
    why = publishing.empty() ? "nobody publishes in room " + settings_.room + " yet"
                             : "publisher " + settings_.publisher + " is not in room " + settings_.room +
                                   " (publishing: " + publishing + ")";
    if (session_.SleepUntil(Clock::now() + std::chrono::milliseconds(200))) {
      *error = "interrupted";
      return false;
    }
    if (Clock::now() >= deadline) {
      *error = why;
      return false;
    }
  }
}

bool RoomSubscription::PublisherListed(Ending* ending) {
  const auto asked = Clock::now();
  nlohmann::json answer;
  std::string why;
  const bool answered = session_.Request({{"request", "listparticipants"}, {"room", settings_.room}}, &answer, &why);
  const auto now = Clock::now();
  if (now - asked >= kSlowAnswer) last_stall_ = now;
  if (!answered) {
    if (why.find("426") != std::string::npos) {
      ending->kind = EndKind::kShareEnded;
      ending->why = "the share ended (room " + settings_.room + " was removed)";
    } else {
      ending->kind = EndKind::kServerLost;
      ending->why = "lost the server: " + why;
    }
    return false;
  }
  for (const nlohmann::json& participant : answer.value("participants", nlohmann::json::array())) {
    if (participant.value("publisher", false) && IdText(participant.value("id", nlohmann::json())) == publisher_) {
      return true;
    }
  }
  ending->kind = EndKind::kShareEnded;
  ending->why = "the share ended (publisher " + publisher_ + " left room " + settings_.room + ")";
  return false;
}

bool RoomSubscription::Connect(std::string* error) {
  const auto publisher_deadline = Clock::now() + settings_.wait_for_publisher;
  if (!session_.Open(error)) return false;
  if (!FindPublisher(error)) return false;

  webrtc::Peer::Settings settings;
  settings.role = webrtc::Peer::Role::kSubscriber;
  settings.on_picture = on_picture_;
  settings.on_coded = on_coded_;
  settings.ice_servers = settings_.ice_servers;
  settings.ice_transport = settings_.ice_transport;
  settings.decode = settings_.decode;
  peer_ = std::make_unique<webrtc::Peer>(settings, session_.PeerCallbacksIntoQueue());
  if (!peer_->Start(error)) return false;

  // A publisher is listed as soon as it has sent its offer, but can be
  // subscribed to only once its own media path is up: until then the room
  // answers 428 (no such feed), and the join is asked again.
  nlohmann::json join = {{"request", "join"}, {"ptype", "subscriber"}, {"room", settings_.room},
                         {"streams", {{{"feed", publisher_}}}}};
  if (!settings_.room_pin.empty()) join["pin"] = settings_.room_pin;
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

bool RoomSubscription::ServeUntil(Clock::time_point deadline, Ending* ending) {
  if (last_video_ == Clock::time_point()) last_video_ = Clock::now();
  if (next_check_ == Clock::time_point()) next_check_ = Clock::now() + kCheckPeriod;
  for (;;) {
    const auto wake = std::min(deadline, next_check_);
    std::string why;
    end_kind_ = EndKind::kFailed;
    if (!PumpUntil(wake, [] { return false; }, &why) && !why.empty()) {
      ending->kind = end_kind_;
      ending->why = why;
      // The server's hang-up of this stream may be the publisher's leaving.
      Ending listed;
      if (end_kind_ == EndKind::kFailed && !session_.interrupted() && !PublisherListed(&listed) &&
          listed.kind == EndKind::kShareEnded) {
        *ending = listed;
      }
      return false;
    }
    if (session_.interrupted()) return true;
    const auto now = Clock::now();
    // A publisher that dies (or stops sending) stays listed until the
    // server times its session out: a stream that is silent while the
    // server answers has ended too.
    const uint64_t bytes = Stats().bytes;
    if (bytes != last_video_bytes_) {
      last_video_bytes_ = bytes;
      last_video_ = now;
    } else if (now - std::max(last_video_, last_stall_) >= kSilenceLimit) {
      ending->kind = EndKind::kShareStopped;
      ending->why = "no video from publisher " + publisher_ + " for " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kSilenceLimit).count()) +
                    " s while the server answers (the share stopped sending)";
      return false;
    }
    if (now >= deadline) return true;
    if (now >= next_check_) {
      if (!PublisherListed(ending)) return false;
      next_check_ = Clock::now() + kCheckPeriod;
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
      end_kind_ = EndKind::kServerLost;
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
      if (read.timed_out) end_kind_ = EndKind::kServerLost;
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
        end_kind_ = EndKind::kShareEnded;
        *error = "the share ended (publisher " + publisher_ + " left room " + settings_.room + ")";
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
