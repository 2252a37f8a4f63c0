// What a publisher and a viewer both do in a media server's video room: one
// session with one plugin handle, the long poll on a thread of its own, the
// notice queue that brings the poll's and the peer's news to the owner's
// thread, the trickled candidates and the own description sent to the
// server, and the reading of the room's events.
#ifndef WEBRTC_ROOM_SESSION_H_
#define WEBRTC_ROOM_SESSION_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "webrtc/janus_client.h"
#include "webrtc/notice_queue.h"
#include "webrtc/peer.h"

namespace talvor {
namespace vexa {
namespace webrtc {

// Frequent enough that a server which stops answering is noticed within a
// few seconds (a server that dies closes the long poll at once).
inline constexpr auto kKeepAlivePeriod = std::chrono::seconds(2);

// The request that makes a room for a share: VP8 video at `bitrate_bps`,
// room for 16 publishers, key frames asked for every 10 s; with a PIN for
// joining and the server's room-creation key when they are not empty.
nlohmann::json CreateRoomRequest(const std::string& room, int bitrate_bps, const std::string& room_pin,
                                 const std::string& admin_key);

// One event of the long poll, read the same way by every room member.
struct RoomEvent {
  enum class Kind {
    kOther,     // nothing for the room member (e.g. an ack, media stats)
    kMediaUp,   // the server's media path to this member is up
    kEnded,     // the server hung up, detached or timed the session out
    kRefused,   // the video room answered with an error code
    kPlugin,    // the video room's news, `data`
  };
  Kind kind = Kind::kOther;
  // kEnded: the server's reason (or the event's name); kRefused: "CODE text".
  std::string why;
  bool timed_out = false;  // kEnded by the session's time-out
  const nlohmann::json* data = nullptr;
  // The far end's description of the kind this member waits for (an answer
  // for the publisher, an offer for the viewer), or null.
  const nlohmann::json* description = nullptr;
};

// The ids of room members a video room event says have left or stopped
// publishing (the own "leaving":"ok" is not among them).
std::vector<nlohmann::json> GoneMembers(const nlohmann::json& data);

class RoomSession {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Pump { kDone, kDeadline, kInterrupted, kFailed };
  // The owner's part of a notice: the server's events, the poll's end, the
  // peer's failures and ICE news. False with `error` set ends the pump as
  // kFailed.
  using NoticeHandler = std::function<bool(const Notice& notice, std::string* error)>;

  // `role` says what the own description is: the publisher's offer (sent
  // with "publish") or the viewer's answer (sent with "start").
  RoomSession(std::string server, std::string token, Peer::Role role);
  // Performs Close.
  ~RoomSession();
  RoomSession(const RoomSession&) = delete;
  RoomSession& operator=(const RoomSession&) = delete;

  // A session, a handle on the video room plugin and the long poll. False
  // with the cause; what succeeded stays for Abandon or Close to undo.
  [[nodiscard]] bool Open(std::string* error);

  // Handles notices until `done` holds (kDone), `deadline` passes, Interrupt
  // is called, or a notice fails (kFailed, `error` set). Candidates and the
  // own description go to the server here; everything else to `handler`.
  template <typename Done>
  Pump PumpUntil(Clock::time_point deadline, Done done, const NoticeHandler& handler, std::string* error) {
    for (;;) {
      if (done()) return Pump::kDone;
      Notice notice;
      const NoticeQueue::Wait waited = notices_.Pop(deadline, &notice);
      if (waited == NoticeQueue::Wait::kInterrupted) return Pump::kInterrupted;
      if (waited == NoticeQueue::Wait::kDeadline) return Pump::kDeadline;
      if (!Handle(notice, handler, error)) return Pump::kFailed;
    }
  }

  // Reads one server event for this member's role.
  RoomEvent Read(const nlohmann::json& event) const;

  // A plugin request answered at once, or a message answered through the
  // poll (see JanusClient).
  [[nodiscard]] bool Request(const nlohmann::json& body, nlohmann::json* data, std::string* error) {
    return janus_.Request(handle_, body, data, error);
  }
  [[nodiscard]] bool Message(const nlohmann::json& body, std::string* error) {
    return janus_.Message(handle_, body, nullptr, error);
  }
  // `answered` as JanusClient::KeepAlive.
  [[nodiscard]] bool KeepAlive(std::string* error, bool* answered = nullptr) {
    return janus_.KeepAlive(error, answered);
  }

  // The long poll ended but the server answers again: poll afresh.
  void RestartPoll();
  // Gives the session up without a word to the room (it is gone, or failed):
  // ends the poll, detaches, ends the session and drops the notices not yet
  // taken. Open may follow.
  void Abandon();
  // The orderly end: leave the room, hang up, detach, end the session. Best
  // effort; once only. The owner drops its peer first.
  void Close();

  // Makes every wait return at once, now and later, and ends the long poll;
  // Close can still send the orderly end. Any thread.
  void Interrupt();
  bool interrupted() { return notices_.interrupted(); }
  // Sleeps until `deadline` or Interrupt; true when interrupted.
  bool SleepUntil(Clock::time_point deadline) { return notices_.SleepUntil(deadline); }
  // Callbacks for the member's Peer that bring its news here.
  PeerCallbacks PeerCallbacksIntoQueue() { return notices_.PeerCallbacksIntoQueue(); }

  bool open() const { return handle_ != 0; }
  const std::string& server() const { return janus_.url(); }

 private:
  bool Handle(const Notice& notice, const NoticeHandler& handler, std::string* error);
  void PollLoop();
  void StopPoll();

  const Peer::Role role_;
  JanusClient janus_;
  uint64_t handle_ = 0;
  std::thread poller_;
  std::atomic<bool> closed_{false};
  NoticeQueue notices_;
};

}  // namespace webrtc
}  // namespace vexa
}  // namespace talvor

#endif  // WEBRTC_ROOM_SESSION_H_
