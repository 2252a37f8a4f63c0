// Word waits on Linux: shared (not process-private) futexes with a 1 ms
// time-out, on the low half of a little-endian 64-bit word.
#include "base/internal/ipc/word_wait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

namespace {

// The futex word is the low 32 bits of the 64-bit word: its first four bytes
// on a little-endian machine.
const uint32_t* LowHalf(const int64_t* word) { return reinterpret_cast<const uint32_t*>(word); }

}  // namespace

void WaitOnWord(const int64_t* word, int64_t expected) {
  const timespec one_millisecond{0, 1000000};
  // FUTEX_WAIT compares and sleeps atomically with respect to FUTEX_WAKE, so
  // a change made and woken between the caller's look and this call is not
  // missed. EAGAIN (the word changed already), EINTR and ETIMEDOUT all just
  // return.
  syscall(SYS_futex, LowHalf(word), FUTEX_WAIT, static_cast<uint32_t>(expected), &one_millisecond,
          nullptr, 0);
}

void WakeWord(const int64_t* word) {
  syscall(SYS_futex, LowHalf(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}
