// Wake objects on Linux: shared futexes on the extension's sequence words.
#include "base/internal/ipc/segment_waker.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

namespace talvor {
namespace vexa {

namespace {

// The futex word is the low 32 bits of the 64-bit word: its first four bytes
// on a little-endian machine.
const uint32_t* LowHalf(const int64_t* word) { return reinterpret_cast<const uint32_t*>(word); }

}  // namespace

struct segment_waker::objects {};

segment_waker::segment_waker() = default;
segment_waker::~segment_waker() = default;

bool segment_waker::create(const std::string& /*name*/, int32_t /*channels*/) { return true; }
void segment_waker::release() {}
bool segment_waker::open(const std::string& /*name*/, int32_t /*channels*/) { return true; }
void segment_waker::close() {}

void segment_waker::wait(int32_t /*channel*/, int32_t /*side*/, const int64_t* sequence, int64_t seen,
                         int32_t timeout_ms) {
  const timespec timeout{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1000000};
  // FUTEX_WAIT compares and sleeps atomically with respect to FUTEX_WAKE, so
  // a wake issued after the caller read `seen` is not missed. EAGAIN,
  // EINTR and ETIMEDOUT all just return. The futex is shared (not
  // FUTEX_PRIVATE), keyed on the mapped page, so a waker in another process
  // reaches it.
  syscall(SYS_futex, LowHalf(sequence), FUTEX_WAIT, static_cast<uint32_t>(seen), &timeout, nullptr, 0);
}

void segment_waker::wake(int32_t /*channel*/, int32_t /*side*/, const int64_t* sequence) {
  syscall(SYS_futex, LowHalf(sequence), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void segment_waker::poll_sleep() {
  const timespec one_millisecond{0, 1000000};
  nanosleep(&one_millisecond, nullptr);
}

void segment_waker::end_polling() {}

}  // namespace vexa
}  // namespace talvor
