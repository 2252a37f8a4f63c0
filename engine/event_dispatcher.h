// The engine's event thread: a queue of events and the thread that hands them
// to the engine's and the channel's event handlers.
#ifndef ENGINE_EVENT_DISPATCHER_H_
#define ENGINE_EVENT_DISPATCHER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "talvor_rtc_wrapper/vexa_event_handler.h"
#include "thread_waker.h"

namespace talvor {
namespace vexa {
namespace rtc {

enum class EventRoute { kEngine = 0, kChannel = 1 };

struct PendingEvent {
  EventRoute route = EventRoute::kEngine;
  std::string name;
  std::string data;
  bool with_buffer = false;         // raised through the buffer overload
  bool null_buffer = false;         // ... with a null buffer and `length`
  std::vector<uint8_t> buffer;      // copied at raise time
  unsigned int length = 0;          // the length handed to the handler
};

// Events are delivered in the order they were posted, on one thread, which
// starts with the first event and runs until Stop. Each event goes to the
// handler its route has at delivery time.
class EventDispatcher {
 public:
  // Posting waits while this many events are undelivered (see Post).
  static constexpr std::size_t kMaxPending = 4096;

  EventDispatcher() = default;
  // Drops undelivered events and joins the thread. Must not run on it.
  ~EventDispatcher();
  EventDispatcher(const EventDispatcher&) = delete;
  EventDispatcher& operator=(const EventDispatcher&) = delete;

  // Once this returns, the previous handler of `route` is not called again.
  // Waits for an event being delivered, unless called from inside a handler.
  void SetHandler(EventRoute route, VexaEventHandler* handler);
  VexaEventHandler* GetHandler(EventRoute route);

  // Queues `event`, starting the thread if it is not running. When
  // `may_wait` is set and kMaxPending events are undelivered, waits for room;
  // posts from the event thread itself never wait.
  void Post(PendingEvent event, bool may_wait);

  // Ends the thread once every event posted before has been delivered. Joins
  // it, unless called on the event thread itself (it then ends after the
  // current handler returns and the queue is empty). A later Post starts a
  // new thread.
  void StopAfterDelivery();

  bool OnEventThread() const { return worker_id_.load() == std::this_thread::get_id(); }

 private:
  void Run();
  void Deliver(const PendingEvent& event);
  // With lifecycle_mutex_ held: joins an ending thread and starts a new one.
  void RestartLocked();

  std::mutex lifecycle_mutex_;  // serializes starting and joining the thread
  std::thread worker_;
  std::atomic<std::thread::id> worker_id_{};

  std::mutex queue_mutex_;
  // The event thread sleeps on this while its queue is empty: a post wakes
  // it with one system call, and none while the thread is busy.
  ThreadWaker work_waker_;           // an event or a stop request
  std::condition_variable room_cv_;  // the queue got shorter or the thread ended
  std::deque<PendingEvent> queue_;
  bool running_ = false;         // a thread is taking events
  bool stop_requested_ = false;  // it ends once the queue is empty
  bool closed_ = false;          // the destructor has begun

  std::mutex delivery_mutex_;  // held while a handler is called
  VexaEventHandler* handlers_[2] = {nullptr, nullptr};
};

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

#endif  // ENGINE_EVENT_DISPATCHER_H_
