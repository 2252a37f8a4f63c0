// The session owner's queue of notices.
#include "webrtc/notice_queue.h"

#include <utility>

namespace talvor {
namespace vexa {
namespace webrtc {

void NoticeQueue::Push(Notice notice) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    notices_.push_back(std::move(notice));
  }
  // Pop and SleepUntil wait on this same condition variable, so every waiter is woken: a single
  // wake-up could go to a sleeper, which ignores notices, and leave Pop waiting until its
  // deadline.
  changed_.notify_all();
}

void NoticeQueue::PushServerEvent(nlohmann::json event) {
  Notice notice;
  notice.kind = Notice::Kind::kServerEvent;
  notice.event = std::move(event);
  Push(std::move(notice));
}

void NoticeQueue::PushPollFailed(std::string why) {
  Notice notice;
  notice.kind = Notice::Kind::kPollFailed;
  notice.text = std::move(why);
  Push(std::move(notice));
}

NoticeQueue::Wait NoticeQueue::Pop(Clock::time_point deadline, Notice* notice) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is tested before the first wait too, so a notice pushed earlier is taken without
  // blocking, even when the deadline has already passed.
  changed_.wait_until(lock, deadline, [this] { return interrupted_ || !notices_.empty(); });
  if (interrupted_) return Wait::kInterrupted;
  if (notices_.empty()) return Wait::kDeadline;
  *notice = std::move(notices_.front());
  notices_.pop_front();
  return Wait::kNotice;
}

bool NoticeQueue::SleepUntil(Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A Push wakes this wait as well, but the condition stays false, so the sleep goes on and the
  // notice stays queued for Pop.
  return changed_.wait_until(lock, deadline, [this] { return interrupted_; });
}

void NoticeQueue::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  notices_.clear();
}

void NoticeQueue::Interrupt() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Nothing sets this back, not even Clear, so an interrupted queue still accepts notices but
    // Pop no longer hands them out.
    interrupted_ = true;
  }
  changed_.notify_all();
}

bool NoticeQueue::interrupted() {
  std::lock_guard<std::mutex> lock(mutex_);
  return interrupted_;
}

// The callbacks hold a bare pointer to this queue, which must outlive the Peer using them. Peer
// runs them under its link's mutex, on GStreamer's threads among others, so they only queue a
// notice and return.
PeerCallbacks NoticeQueue::PeerCallbacksIntoQueue() {
  PeerCallbacks callbacks;
  callbacks.on_local_description = [this](const std::string& sdp) {
    Notice notice;
    notice.kind = Notice::Kind::kLocalDescription;
    notice.text = sdp;
    Push(std::move(notice));
  };
  callbacks.on_candidate = [this](int mline, const std::string& candidate) {
    Notice notice;
    notice.kind = Notice::Kind::kCandidate;
    notice.text = candidate;
    notice.mline = mline;
    Push(std::move(notice));
  };
  callbacks.on_gathering_done = [this] {
    Notice notice;
    notice.kind = Notice::Kind::kGatheringDone;
    Push(std::move(notice));
  };
  callbacks.on_failure = [this](const std::string& reason) {
    Notice notice;
    notice.kind = Notice::Kind::kPeerFailed;
    notice.text = reason;
    Push(std::move(notice));
  };
  callbacks.on_media_path = [this](bool up) {
    Notice notice;
    notice.kind = up ? Notice::Kind::kMediaPathUp : Notice::Kind::kMediaPathDown;
    Push(std::move(notice));
  };
  return callbacks;
}

}  // namespace webrtc
}  // namespace vexa
}  // namespace talvor
