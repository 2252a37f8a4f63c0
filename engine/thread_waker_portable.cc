// The thread waker where no address wait is used (Windows): the standard
// mutex and condition variable, notified only while a thread sleeps.
#include "thread_waker.h"

namespace talvor {
namespace vexa {
namespace rtc {

void ThreadWaker::Sleep(uint32_t seen) {
  std::unique_lock<std::mutex> lock(mutex_);
  sleepers_.fetch_add(1);
  cv_.wait(lock, [&] { return count_.load() != seen; });
  sleepers_.fetch_sub(1);
}

void ThreadWaker::Wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    count_.fetch_add(1);
    if (sleepers_.load() == 0) return;
  }
  cv_.notify_all();
}

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor
