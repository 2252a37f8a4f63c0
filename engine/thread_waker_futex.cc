// The thread waker on Linux: a private futex on the count.
#include "thread_waker.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace talvor {
namespace vexa {
namespace rtc {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the futex word is the count");

void ThreadWaker::Sleep(uint32_t seen) {
  // The sleeper counts itself before the futex compares the count; Wake
  // advances the count before it reads the sleepers (both sequentially
  // consistent), so either the wake sees the sleeper or the compare sees the
  // new count. EAGAIN and EINTR just return.
  sleepers_.fetch_add(1);
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&count_), FUTEX_WAIT_PRIVATE, seen, nullptr,
          nullptr, 0);
  sleepers_.fetch_sub(1);
}

void ThreadWaker::Wake() {
  count_.fetch_add(1);
  if (sleepers_.load() == 0) return;
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&count_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
          nullptr, 0);
}

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor
