// The kernel objects behind the wake-up extension of a segment: what a
// waiting side sleeps on and what the other side signals, one pair (reader
// side, writer side) per channel.
#ifndef BASE_INTERNAL_IPC_SEGMENT_WAKER_H_
#define BASE_INTERNAL_IPC_SEGMENT_WAKER_H_

#include <cstdint>
#include <memory>
#include <string>

namespace talvor {
namespace vexa {

// On Linux the objects are the extension's per-side sequence words in the
// segment itself, slept on with shared futexes; nothing is named. On Windows
// they are named auto-reset events, "<segment name>_vexawake<channel>r" and
// "...w", made by the creator and opened by each side.
//
// A wait may return early or spuriously; callers look at the segment's words
// again either way. The object has no lock: create, open, close and release
// run under the owner's lock, wait and wake may run on any thread while the
// objects are open.
class segment_waker {
 public:
  static constexpr int32_t kReaderSide = 0;
  static constexpr int32_t kWriterSide = 1;

  segment_waker();
  ~segment_waker();
  segment_waker(const segment_waker&) = delete;
  segment_waker& operator=(const segment_waker&) = delete;

  // Creator: makes the objects for `channels` channels and keeps them until
  // release(). False (with nothing kept) when they cannot be made.
  bool create(const std::string& name, int32_t channels);
  void release();
  // Either side: opens the creator's objects. False when they are not there,
  // which is how a segment without the extension looks on Windows.
  bool open(const std::string& name, int32_t channels);
  void close();

  // Sleeps until wake() of `side` on `channel`, or `timeout_ms`; on Linux
  // returns at once when `*sequence` no longer holds `seen`.
  void wait(int32_t channel, int32_t side, const int64_t* sequence, int64_t seen, int32_t timeout_ms);
  // Wakes the sleepers of `side` on `channel`; the caller has changed
  // `*sequence` first.
  void wake(int32_t channel, int32_t side, const int64_t* sequence);

  // The 1 ms sleep of a polling wait. On Windows the first one asks for a
  // 1 ms timer period, so that the sleep is not a whole 15.6 ms tick, until
  // end_polling().
  void poll_sleep();
  void end_polling();

 private:
  struct objects;
  std::unique_ptr<objects> objects_;
};

}  // namespace vexa
}  // namespace talvor

#endif  // BASE_INTERNAL_IPC_SEGMENT_WAKER_H_
