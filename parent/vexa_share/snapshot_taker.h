// Chooses which received frames become PNG snapshots (the first, every Nth
// and the last) and writes them on a thread of its own, so that encoding
// never holds up the frame thread (and with it the host's capture).
#ifndef PARENT_VEXA_SHARE_SNAPSHOT_TAKER_H_
#define PARENT_VEXA_SHARE_SNAPSHOT_TAKER_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "parent/host_frame.h"
#include "parent/vexa_share/share_report.h"

namespace talvor {
namespace vexa {
namespace parent {

class SnapshotTaker {
 public:
  // `every` 0: the first and the last frame only.
  SnapshotTaker(std::string folder, int every);
  // Performs Finish.
  ~SnapshotTaker();

  SnapshotTaker(const SnapshotTaker&) = delete;
  SnapshotTaker& operator=(const SnapshotTaker&) = delete;

  // Creates the folder and starts the writer thread. False with the reason
  // in `error`.
  [[nodiscard]] bool Prepare(std::string* error);

  // On the frame thread, for the `index`th received frame (from 1): writes
  // it when it is the first or an Nth one, and keeps a copy of it as the
  // candidate for the last snapshot. A wanted frame is skipped (and counted
  // as an error) while kMaxPending snapshots still wait to be written.
  void OnFrame(const HostFrame& frame, uint64_t index);

  // Once no frame arrives any more: queues the last frame unless it was
  // queued already, writes everything queued and ends the writer thread.
  void Finish();

  // Read after Finish.
  [[nodiscard]] const std::vector<SnapshotRecord>& records() const { return records_; }
  // Frames that could not be written (not I420, inconsistent sizes, backlog, I/O).
  [[nodiscard]] const std::vector<std::string>& errors() const { return errors_; }

 private:
  // An owned copy of one I420 frame.
  struct FrameCopy {
    uint64_t frame_number = 0;
    int width = 0;
    int height = 0;
    int stride[3] = {0, 0, 0};
    std::vector<uint8_t> plane[3];
    bool queued = false;
    bool valid = false;
  };

  static constexpr size_t kMaxPending = 8;

  [[nodiscard]] bool Copy(const HostFrame& frame, FrameCopy* copy);
  void Queue(const FrameCopy& copy);
  void WriterLoop();
  void Write(const FrameCopy& copy);

  const std::string folder_;
  const int every_;
  FrameCopy latest_;  // frame thread only

  // Guards the queue, the flag and the two result lists.
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::unique_ptr<FrameCopy>> pending_;
  bool finishing_ = false;
  std::vector<SnapshotRecord> records_;
  std::vector<std::string> errors_;
  std::thread writer_;
};

}  // namespace parent
}  // namespace vexa
}  // namespace talvor

#endif  // PARENT_VEXA_SHARE_SNAPSHOT_TAKER_H_
