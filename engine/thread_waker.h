// Puts one thread to sleep until another has something for it, with a wake
// system call only while the thread actually sleeps.
#ifndef ENGINE_THREAD_WAKER_H_
#define ENGINE_THREAD_WAKER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace talvor {
namespace vexa {
namespace rtc {

// The sleeper reads Count(), checks its condition and, when there is nothing
// to do, calls Sleep with that count; a Wake after the read ends or prevents
// the sleep, so no wake is lost. Unlike a condition variable it takes no
// lock around the sleep: a woken thread does not have to win a mutex back,
// and its next unlock does not have to wake anyone. Implemented once per
// platform (Linux: a private futex on the count).
class ThreadWaker {
 public:
  uint32_t Count() const { return count_.load(); }
  // Returns once the count differs from `seen` (at once if it already does);
  // may also return early, so the caller checks its condition again.
  void Sleep(uint32_t seen);
  // Advances the count and wakes the sleepers, if there are any.
  void Wake();

 private:
  std::atomic<uint32_t> count_{0};
  std::atomic<uint32_t> sleepers_{0};
  // Used where the platform has no address wait.
  std::mutex mutex_;
  std::condition_variable cv_;
};

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

#endif  // ENGINE_THREAD_WAKER_H_
