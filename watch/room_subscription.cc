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
constexpr auto kKeepAlivePeriod = std::chrono::seconds(2);

std::string IdText(const nlohmann::json& id) { return id.is_string() ? id.get<std::string>() : id.dump(); }

}  // namespace

RoomSubscription::RoomSubscription(SubscriptionSettings settings,
                                   std::function<void(const webrtc::DecodedPicture&)> on_picture)
    : settings_(std::move(settings)),
      on_picture_(std::move(on_picture)),
      janus_(settings_.server, settings_.token) {}

RoomSubscription::~RoomSubscription() { Close(); }

void RoomSubscription::Interrupt() { notices_.Interrupt(); }

bool RoomSubscription::FindPublisher(std::string* error) {
  const auto deadline = Clock::now() + settings_.wait_for_publisher;
  for (;;) {
    nlohmann::json answer;
    std::string why;
    if (janus_.Request(handle_, {{"request", "listparticipants"}, {"room", settings_.room}}, &answer, &why)) {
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
    if (notices_.SleepUntil(Clock::now() + std::chrono::milliseconds(200))) {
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
  if (!janus_.CreateSession(error)) {
    *error = "cannot open a session at " + settings_.server + ": " + *error;
    return false;
  }
  if (!janus_.Attach(webrtc::kVideoRoomPlugin, &handle_, error)) return false;
  poller_ = std::thread(&RoomSubscription::PollLoop, this);
  if (!FindPublisher(error)) return false;

  webrtc::Peer::Settings settings;
  settings.role = webrtc::Peer::Role::kSubscriber;
  settings.on_picture = on_picture_;
  peer_ = std::make_unique<webrtc::Peer>(settings, notices_.PeerCallbacksIntoQueue());
  if (!peer_->Start(error)) return false;

  // A publisher is listed as soon as it has sent its offer, but can be
  // subscribed to only once its own media path is up: until then the room
  // answers 428 (no such feed), and the join is asked again.
  const nlohmann::json join = {{"request", "join"}, {"ptype", "subscriber"}, {"room", settings_.room},
                               {"streams", {{{"feed", publisher_}}}}};
  for (;;) {
    if (!janus_.Message(handle_, join, nullptr, error)) {
      *error = "cannot subscribe: " + *error;
      return false;
    }
    if (PumpUntil(Clock::now() + kStepTimeout, [this] { return offered_; }, error)) break;
    if (error->empty()) *error = "the server made no offer for publisher " + publisher_;
    if (error->find("refused: 428 ") == std::string::npos || Clock::now() >= publisher_deadline) return false;
    if (notices_.SleepUntil(Clock::now() + std::chrono::milliseconds(200))) {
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
    if (notices_.interrupted()) return true;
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
      if (!janus_.KeepAlive(&why)) {
        *ended = "lost the server: " + why;
        return false;
      }
      next_keepalive = now + kKeepAlivePeriod;
    }
  }
}

template <typename Done>
bool RoomSubscription::PumpUntil(Clock::time_point deadline, Done done, std::string* error) {
  for (;;) {
    if (done()) return true;
    webrtc::Notice notice;
    const webrtc::NoticeQueue::Wait waited = notices_.Pop(deadline, &notice);
    if (waited == webrtc::NoticeQueue::Wait::kInterrupted) {
      *error = "interrupted";
      return false;
    }
    if (waited == webrtc::NoticeQueue::Wait::kDeadline) return false;
    if (!Handle(notice, error)) return false;
  }
}

bool RoomSubscription::Handle(const webrtc::Notice& notice, std::string* error) {
  using Notice = webrtc::Notice;
  switch (notice.kind) {
    case Notice::Kind::kPollFailed:
      *error = "lost the server: " + notice.text;
      return false;
    case Notice::Kind::kPeerFailed:
      *error = notice.text;
      return false;
    case Notice::Kind::kLocalDescription: {
      const nlohmann::json jsep = {{"type", "answer"}, {"sdp", notice.text}};
      if (!janus_.Message(handle_, {{"request", "start"}}, &jsep, error)) {
        *error = "the server refused the answer: " + *error;
        return false;
      }
      return true;
    }
    case Notice::Kind::kCandidate:
      if (!janus_.Trickle(handle_, {{"sdpMLineIndex", notice.mline}, {"candidate", notice.text}}, error)) {
        *error = "cannot send a connection candidate: " + *error;
        return false;
      }
      return true;
    case Notice::Kind::kGatheringDone:
      if (!janus_.Trickle(handle_, {{"completed", true}}, error)) {
        *error = "cannot send a connection candidate: " + *error;
        return false;
      }
      return true;
    case Notice::Kind::kMediaPathDown:
    case Notice::Kind::kMediaPathUp:
      // A viewer has no other path to mend to; a stream that stays away
      // ends by the silence limit.
      return true;
    case Notice::Kind::kServerEvent:
      break;
  }
  const nlohmann::json& event = notice.event;
  const std::string kind = event.value("janus", std::string());
  if (kind == "webrtcup") {
    media_up_ = true;
    return true;
  }
  if (kind == "hangup" || kind == "detached" || kind == "timeout") {
    *error = "the server ended the stream (" + event.value("reason", kind) + ")";
    return false;
  }
  if (kind != "event") return true;
  const nlohmann::json* data = webrtc::JanusClient::PluginData(event);
  if (data != nullptr) {
    if (data->contains("error_code")) {
      *error = "the video room refused: " + std::to_string(data->value("error_code", 0)) + " " +
               data->value("error", std::string());
      return false;
    }
    for (const char* key : {"leaving", "unpublished"}) {
      auto gone = data->find(key);
      if (gone != data->end() && IdText(*gone) == publisher_) {
        *error = "the publisher left the room";
        return false;
      }
    }
  }
  auto jsep = event.find("jsep");
  if (jsep != event.end() && jsep->value("type", std::string()) == "offer" && !offered_) {
    if (!peer_->SetRemoteDescription(jsep->value("sdp", std::string()), error)) return false;
    offered_ = true;
  }
  return true;
}

void RoomSubscription::PollLoop() {
  for (;;) {
    std::vector<nlohmann::json> events;
    std::string error;
    const bool ok = janus_.Poll(&events, &error);
    if (closed_) return;
    if (!ok) {
      notices_.PushPollFailed(error);
      return;
    }
    for (nlohmann::json& event : events) notices_.PushServerEvent(std::move(event));
  }
}

void RoomSubscription::Close() {
  if (closed_.exchange(true)) return;
  janus_.CancelPoll();
  if (poller_.joinable()) poller_.join();
  peer_.reset();
  janus_.LeaveAndEnd(handle_);
}

}  // namespace watch
}  // namespace vexa
}  // namespace talvor
