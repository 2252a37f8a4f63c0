// A room member's session with the media server's video room.
#include "webrtc/room_session.h"

#include <utility>

namespace talvor {
namespace vexa {
namespace webrtc {

using nlohmann::json;

std::vector<json> GoneMembers(const json& data) {
  std::vector<json> gone;
  // An event may carry both keys, so up to two ids come back, the leaving one first: {"leaving":
  // 7, "unpublished": "ok"} gives just 7.
  for (const char* key : {"leaving", "unpublished"}) {
    auto id = data.find(key);
    if (id == data.end() || (id->is_string() && *id == "ok")) continue;
    gone.push_back(*id);
  }
  return gone;
}

json CreateRoomRequest(const std::string& room, int bitrate_bps, const std::string& room_pin,
                       const std::string& admin_key) {
  json create = {{"request", "create"}, {"room", room}, {"publishers", 16}, {"videocodec", "vp8"},
                 {"bitrate", bitrate_bps}, {"fir_freq", 10}, {"notify_joining", true}};
  if (!room_pin.empty()) create["pin"] = room_pin;
  if (!admin_key.empty()) create["admin_key"] = admin_key;
  return create;
}

RoomSession::RoomSession(std::string server, std::string token, Peer::Role role)
    : role_(role), janus_(std::move(server), std::move(token)) {}

RoomSession::~RoomSession() { Close(); }

bool RoomSession::Open(std::string* error) {
  if (!janus_.CreateSession(error)) {
    *error = "cannot open a session at " + janus_.url() + ": " + *error;
    return false;
  }
  if (!janus_.Attach(kVideoRoomPlugin, &handle_, error)) {
    *error = "cannot attach to the video room plugin: " + *error;
    return false;
  }
  // Started last, because the poll thread compares each event's sender with handle_, which Attach
  // has filled in by now.
  poller_ = std::thread(&RoomSession::PollLoop, this);
  return true;
}

RoomEvent RoomSession::Read(const json& event) const {
  RoomEvent read;
  const std::string kind = event.value("janus", std::string());
  if (kind == "webrtcup") {
    read.kind = RoomEvent::Kind::kMediaUp;
    return read;
  }
  if (kind == "hangup" || kind == "detached" || kind == "timeout") {
    read.kind = RoomEvent::Kind::kEnded;
    read.timed_out = kind == "timeout";
    // A hangup that carries no reason gives "hangup" as its cause.
    read.why = event.value("reason", kind);
    return read;
  }
  if (kind != "event") return read;
  // From here on the result points into `event` instead of copying it, so `event` must outlive
  // what Read returns.
  read.data = JanusClient::PluginData(event);
  if (read.data != nullptr && read.data->contains("error_code")) {
    read.kind = RoomEvent::Kind::kRefused;
    read.why = std::to_string(read.data->value("error_code", 0)) + " " + read.data->value("error", std::string());
    return read;
  }
  read.kind = RoomEvent::Kind::kPlugin;
  auto jsep = event.find("jsep");
  // The two roles mirror each other: a publisher sends the offer and waits for an answer. A
  // description of the other type leaves `description` null, and the event still counts as
  // kPlugin.
  const char* expected = role_ == Peer::Role::kPublisher ? "answer" : "offer";
  if (jsep != event.end() && jsep->is_object() && jsep->value("type", std::string()) == expected) {
    read.description = &*jsep;
  }
  return read;
}

// Runs on the thread that called PumpUntil, in the order the notices are taken from the queue. A
// false return ends that pump as kFailed.
bool RoomSession::Handle(const Notice& notice, const NoticeHandler& handler, std::string* error) {
  switch (notice.kind) {
    case Notice::Kind::kLocalDescription: {
      const bool publisher = role_ == Peer::Role::kPublisher;
      const json jsep = {{"type", publisher ? "offer" : "answer"}, {"sdp", notice.text}};
      const json body = publisher ? json{{"request", "publish"}, {"audio", false}, {"video", true}}
                                  : json{{"request", "start"}};
      if (!janus_.Message(handle_, body, &jsep, error)) {
        *error = (publisher ? "the server refused the video offer: " : "the server refused the answer: ") + *error;
        return false;
      }
      return true;
    }
    case Notice::Kind::kCandidate:
    case Notice::Kind::kGatheringDone: {
      const json candidate = notice.kind == Notice::Kind::kCandidate
                                 ? json{{"sdpMLineIndex", notice.mline}, {"candidate", notice.text}}
                                 : json{{"completed", true}};
      if (!janus_.Trickle(handle_, candidate, error)) {
        *error = "cannot send a connection candidate: " + *error;
        return false;
      }
      return true;
    }
    default:
      return handler(notice, error);
  }
}

void RoomSession::PollLoop() {
  for (;;) {
    std::vector<json> events;
    std::string error;
    const bool ok = janus_.Poll(&events, &error);
    // Looked at before `ok`, so that a poll cut short by Close or Interrupt ends the thread
    // quietly instead of being reported as a failure.
    if (closed_ || notices_.interrupted()) return;
    if (!ok) {
      // One failure ends the thread. The owner learns of it through the queue, and polling resumes
      // only with RestartPoll or a new Open.
      notices_.PushPollFailed(error);
      return;
    }
    for (json& event : events) {
      // Events of the session itself carry no sender; others only this
      // member's handle.
      if (event.contains("sender") && event.value("sender", uint64_t{0}) != handle_) continue;
      notices_.PushServerEvent(std::move(event));
    }
  }
}

void RoomSession::Interrupt() {
  // The queue is marked first: when the cancelled poll returns, PollLoop already finds it
  // interrupted. Nothing is joined here, so the caller does not wait for the poll thread.
  notices_.Interrupt();
  janus_.CancelPoll();
}

void RoomSession::StopPoll() {
  // Cancelled before the join, which would otherwise last as long as the pending long poll. The
  // thread is not joinable when Open failed before starting it.
  janus_.CancelPoll();
  if (poller_.joinable()) poller_.join();
}

void RoomSession::RestartPoll() {
  // Waits without cancelling, so this is for a loop that has already ended. The join is still
  // needed: assigning to a joinable std::thread terminates the program.
  if (poller_.joinable()) poller_.join();
  janus_.ResetPoll();
  poller_ = std::thread(&RoomSession::PollLoop, this);
}

void RoomSession::Abandon() {
  StopPoll();
  if (handle_ != 0) janus_.Detach(handle_);
  janus_.Destroy();
  janus_.ResetPoll();
  // Cleared only after the poll thread is joined. closed_ is not set here, so a cancelled poll
  // that comes back as failed queues a notice, which must not reach the next session's pump.
  notices_.Clear();
  handle_ = 0;
}

void RoomSession::Close() {
  // The exchange lets the destructor follow an explicit Close without ending the session twice.
  // Setting the flag before StopPoll also keeps PollLoop from queueing anything more.
  if (closed_.exchange(true)) return;
  StopPoll();
  janus_.LeaveAndEnd(handle_);
}

}  // namespace webrtc
}  // namespace vexa
}  // namespace talvor
