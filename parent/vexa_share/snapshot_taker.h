// Chooses which received frames become PNG snapshots (the first, every Nth
// and the last) and writes them.
#ifndef PARENT_VEXA_SHARE_SNAPSHOT_TAKER_H_
#define PARENT_VEXA_SHARE_SNAPSHOT_TAKER_H_

#include <cstdint>
#include <string>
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

  // Creates the folder. False with the reason in `error`.
  [[nodiscard]] bool Prepare(std::string* error);

  // On the frame thread, for the `index`th received frame (from 1): writes
  // it when it is the first or an Nth one, and keeps a copy of it as the
  // candidate for the last snapshot.
  void OnFrame(const HostFrame& frame, uint64_t index);

  // Once no frame arrives any more: writes the last frame, unless it was
  // written already.
  void Finish();

  [[nodiscard]] const std::vector<SnapshotRecord>& records() const { return records_; }
  // Frames that could not be written (not I420, inconsistent sizes, I/O).
  [[nodiscard]] const std::vector<std::string>& errors() const { return errors_; }

 private:
  // An owned copy of one I420 frame.
  struct FrameCopy {
    uint64_t frame_number = 0;
    int width = 0;
    int height = 0;
    int stride[3] = {0, 0, 0};
    std::vector<uint8_t> plane[3];
    bool written = false;
    bool valid = false;
  };

  [[nodiscard]] bool Copy(const HostFrame& frame, FrameCopy* copy);
  void Write(FrameCopy* copy);

  const std::string folder_;
  const int every_;
  FrameCopy latest_;
  std::vector<SnapshotRecord> records_;
  std::vector<std::string> errors_;
};

}  // namespace parent
}  // namespace vexa
}  // namespace talvor

#endif  // PARENT_VEXA_SHARE_SNAPSHOT_TAKER_H_
