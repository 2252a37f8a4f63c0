// The engine's event thread.
#include "event_dispatcher.h"

#include <utility>

namespace talvor {
namespace vexa {
namespace rtc {
namespace {

// Handed to a handler as the buffer of an empty, non-null buffer event.
const uint8_t kEmptyBuffer[1] = {0};

}  // namespace

EventDispatcher::~EventDispatcher() {
  // Held through the join, so no other thread can be starting or joining the worker. The event
  // thread itself never takes this mutex, so the join can finish.
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    closed_ = true;
    stop_requested_ = true;
    queue_.clear();
  }
  work_waker_.Wake();
  room_cv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void EventDispatcher::SetHandler(EventRoute route, VexaEventHandler* handler) {
  // Locking delivery_mutex_ again on this thread would deadlock, since Deliver holds it across the
  // handler call.
  if (OnEventThread()) {
    // Inside a handler call: this thread already holds delivery_mutex_.
    handlers_[static_cast<int>(route)] = handler;
    return;
  }
  std::lock_guard<std::mutex> lock(delivery_mutex_);
  handlers_[static_cast<int>(route)] = handler;
}

VexaEventHandler* EventDispatcher::GetHandler(EventRoute route) {
  if (OnEventThread()) return handlers_[static_cast<int>(route)];
  std::lock_guard<std::mutex> lock(delivery_mutex_);
  return handlers_[static_cast<int>(route)];
}

void EventDispatcher::Post(PendingEvent event, bool may_wait) {
  if (OnEventThread()) {
    // The thread drains its queue before it ends, so the event is delivered.
    std::lock_guard<std::mutex> lock(queue_mutex_);
    // No limit and no wake here: waiting would block the only thread that makes room, and Run
    // looks at the queue again after the handler returns.
    if (!closed_) queue_.push_back(std::move(event));
    return;
  }
  for (;;) {
    std::unique_lock<std::mutex> lock(queue_mutex_);
    if (closed_) return;
    if (running_ && !stop_requested_) {
      if (may_wait && queue_.size() >= kMaxPending) {
        room_cv_.wait(lock, [this] {
          return queue_.size() < kMaxPending || !running_ || stop_requested_ || closed_;
        });
        // The wait also ends on a stop or close, so every condition is checked afresh; with a stop
        // pending, the next pass goes on to restart.
        continue;
      }
      queue_.push_back(std::move(event));
      lock.unlock();
      work_waker_.Wake();
      return;
    }
    // The lock order is lifecycle_mutex_ before queue_mutex_, so the queue is released first. The
    // event has not been moved yet, and the loop tries it again.
    lock.unlock();
    std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
    RestartLocked();
  }
}

void EventDispatcher::RestartLocked() {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (closed_ || (running_ && !stop_requested_)) return;  // someone else restarted it
  }
  if (worker_.joinable()) worker_.join();  // it ends once its queue is empty
  // The system may reuse a joined thread's id, so a stale value could make OnEventThread true on
  // an unrelated thread.
  worker_id_.store(std::thread::id());
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    running_ = true;
    stop_requested_ = false;
  }
  worker_ = std::thread(&EventDispatcher::Run, this);
}

void EventDispatcher::StopAfterDelivery() {
  // Taking lifecycle_mutex_ here could deadlock with a thread that holds it while joining this
  // one.
  if (OnEventThread()) {
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      stop_requested_ = true;
    }
    room_cv_.notify_all();
    return;
  }
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    stop_requested_ = true;
  }
  work_waker_.Wake();
  room_cv_.notify_all();
  if (worker_.joinable()) worker_.join();
  worker_id_.store(std::thread::id());
}

void EventDispatcher::Run() {
  worker_id_.store(std::this_thread::get_id());
  for (;;) {
    // Read before the queue is looked at: a post after the look changes it.
    const uint32_t seen = work_waker_.Count();
    std::unique_lock<std::mutex> lock(queue_mutex_);
    if (queue_.empty() && !stop_requested_) {
      lock.unlock();
      work_waker_.Sleep(seen);
      continue;
    }
    if (queue_.empty()) {
      // Set under the same lock as the empty check, so a Post either queues before the thread ends
      // or sees that it must restart it.
      running_ = false;
      lock.unlock();
      room_cv_.notify_all();
      return;
    }
    PendingEvent event = std::move(queue_.front());
    queue_.pop_front();
    // Released before delivery so that a handler can post and other threads can queue meanwhile.
    lock.unlock();
    room_cv_.notify_one();
    Deliver(event);
  }
}

void EventDispatcher::Deliver(const PendingEvent& event) {
  // Held across the call, which is what makes SetHandler wait for a delivery in progress.
  std::lock_guard<std::mutex> lock(delivery_mutex_);
  VexaEventHandler* handler = handlers_[static_cast<int>(event.route)];
  if (handler == nullptr) return;
  if (!event.with_buffer) {
    handler->OnEvent(event.name.c_str(), event.data.c_str());
    return;
  }
  const void* buffer = nullptr;
  // An empty vector's data() may be null, so kEmptyBuffer keeps an empty buffer distinct from a
  // null one. A null buffer still passes on its length, for example null with 16.
  if (!event.null_buffer) buffer = event.buffer.empty() ? kEmptyBuffer : event.buffer.data();
  handler->OnEvent(event.name.c_str(), event.data.c_str(), buffer, event.length);
}

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor
