// The one queue through which the threads around a media-server session (the
// long poll, webrtcbin's callbacks) hand their news to the thread that owns
// the session, so that the session's state lives on that thread alone.
#ifndef WEBRTC_NOTICE_QUEUE_H_
#define WEBRTC_NOTICE_QUEUE_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "webrtc/peer.h"

namespace talvor {
namespace vexa {
namespace webrtc {

struct Notice {
  enum class Kind {
    kServerEvent,       // `event`: one event of the long poll
    kPollFailed,        // `text`: why; the long poll has ended
    kLocalDescription,  // `text`: the own offer or answer
    kCandidate,         // `text`, `mline`: one local candidate
    kGatheringDone,
    kPeerFailed,        // `text`: why the peer connection cannot go on
    kMediaPathDown,     // ICE lost the far end for now
    kMediaPathUp,       // ICE has the far end (again)
  };
  Kind kind = Kind::kServerEvent;
  nlohmann::json event;
  std::string text;
  int mline = 0;
};

class NoticeQueue {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Wait { kNotice, kDeadline, kInterrupted };

  void Push(Notice notice);
  void PushServerEvent(nlohmann::json event);
  void PushPollFailed(std::string why);
  // Waits until a notice is there (taken into `notice`), `deadline` passes
  // or Interrupt was called; an interrupt wins over waiting notices.
  Wait Pop(Clock::time_point deadline, Notice* notice);
  // Sleeps until `deadline` or Interrupt; true when interrupted.
  bool SleepUntil(Clock::time_point deadline);
  // Drops the notices not yet taken (those of a session that was given up).
  void Clear();
  // Makes every wait return at once, now and later; any thread.
  void Interrupt();
  bool interrupted();

  // Callbacks for a Peer that push its news into this queue.
  PeerCallbacks PeerCallbacksIntoQueue();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Notice> notices_;
  bool interrupted_ = false;
};

}  // namespace webrtc
}  // namespace vexa
}  // namespace talvor

#endif  // WEBRTC_NOTICE_QUEUE_H_
