// Snapshot choice and writing of vexa-share.
#include "parent/vexa_share/snapshot_taker.h"

#include <filesystem>
#include <system_error>

#include "parent/vexa_share/png_snapshot.h"

namespace talvor {
namespace vexa {
namespace parent {

// Copies received I420 frames and writes chosen ones as PNG files on a separate thread. OnFrame
// checks and copies each frame into latest_, and Queue duplicates a wanted one into a bounded list
// that WriterLoop empties through Write. Prepare has to succeed first, since OnFrame and Finish do
// nothing without a running writer thread. Finish adds the last frame, lets the writer drain the
// list and joins it, after which the results can be read without the lock.
SnapshotTaker::SnapshotTaker(std::string folder, int every)
    : folder_(std::move(folder)), every_(every) {}

// Harmless after an explicit Finish, which leaves the thread no longer joinable. Destroying a
// thread that is still joinable would terminate the process.
SnapshotTaker::~SnapshotTaker() { Finish(); }

bool SnapshotTaker::Prepare(std::string* error) {
  std::error_code code;
  // A folder that already exists is not an error.
  std::filesystem::create_directories(folder_, code);
  if (code) {
    *error = "cannot create " + folder_ + ": " + code.message();
    return false;
  }
  writer_ = std::thread(&SnapshotTaker::WriterLoop, this);
  return true;
}

void SnapshotTaker::OnFrame(const HostFrame& frame, uint64_t index) {
  if (!writer_.joinable() || !Copy(frame, &latest_)) return;
  // With every_ 30 this picks frames 1, 30, 60 and so on. The test for a positive every_ also
  // keeps the modulo from dividing by zero.
  const bool wanted = index == 1 || (every_ > 0 && index % static_cast<uint64_t>(every_) == 0);
  if (wanted) Queue(latest_);
}

void SnapshotTaker::Finish() {
  if (!writer_.joinable()) return;
  if (latest_.valid && !latest_.queued) Queue(latest_);
  {
    // Set under the mutex so that the writer can't miss the wake-up between testing its condition
    // and going to sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    finishing_ = true;
  }
  queued_.notify_all();
  writer_.join();
}

bool SnapshotTaker::Copy(const HostFrame& frame, FrameCopy* copy) {
  copy->valid = false;
  copy->queued = false;
  // The header comes from another process: only a frame whose sizes agree
  // with its own planes is looked at.
  const VexaVideoFrameHeader& header = frame.header;
  const int width = header.picture[0];
  const int height = header.picture[1];
  const std::string name = "frame " + std::to_string(static_cast<uint32_t>(header.attribute1));
  if (header.frame_type != 0 || frame.truncated() || width <= 0 || height <= 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(name + " is not a whole I420 frame");
    return false;
  }
  // In 64 bits: width and height may be as large as INT_MAX.
  const int64_t chroma_width = (int64_t{width} + 1) / 2;
  // Odd sizes round up: a height of 1081 needs 541 chroma rows.
  const int64_t chroma_height = (int64_t{height} + 1) / 2;
  const int64_t min_stride[3] = {width, chroma_width, chroma_width};
  const int64_t rows[3] = {height, chroma_height, chroma_height};
  for (int i = 0; i < 3; ++i) {
    const int64_t stride = header.picture[2 + i];
    // The stride test comes first and also rejects negative strides, so the casts to unsigned that
    // follow keep their value. A 1920x1080 frame with tight strides needs 2073600 luma bytes and
    // 518400 for each chroma plane.
    if (stride < min_stride[i] ||
        uint64_t{frame.plane_size[i]} < static_cast<uint64_t>(stride) * static_cast<uint64_t>(rows[i])) {
      std::lock_guard<std::mutex> lock(mutex_);
      errors_.push_back(name + " has planes that do not match its size");
      return false;
    }
    copy->stride[i] = static_cast<int>(stride);
    copy->plane[i].assign(frame.plane[i], frame.plane[i] + frame.plane_size[i]);
  }
  copy->frame_number = static_cast<uint32_t>(header.attribute1);
  copy->width = width;
  copy->height = height;
  // Set last, so a frame rejected at a later plane stays invalid although earlier planes were
  // already copied.
  copy->valid = true;
  return true;
}

void SnapshotTaker::Queue(const FrameCopy& copy) {
  latest_.queued = true;
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts waiting copies only; the one being written has already left the list.
  if (pending_.size() >= kMaxPending) {
    errors_.push_back("frame " + std::to_string(copy.frame_number) +
                      " skipped: earlier snapshots are still being written");
    return;
  }
  // A full copy, because the next frame overwrites latest_ while the writer may still be reading
  // this one.
  pending_.push_back(std::make_unique<FrameCopy>(copy));
  queued_.notify_all();
}

void SnapshotTaker::WriterLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    queued_.wait(lock, [this] { return finishing_ || !pending_.empty(); });
    if (pending_.empty()) return;  // finishing, and everything is written
    std::unique_ptr<FrameCopy> copy = std::move(pending_.front());
    pending_.pop_front();
    // Write takes the same mutex to store its result, so it must be free here; this also lets the
    // frame thread queue during encoding.
    lock.unlock();
    Write(*copy);
    lock.lock();
  }
}

void SnapshotTaker::Write(const FrameCopy& copy) {
  const std::string path =
      (std::filesystem::path(folder_) / ("frame-" + std::to_string(copy.frame_number) + ".png"))
          .string();
  media::I420Picture picture;
  picture.width = copy.width;
  picture.height = copy.height;
  for (int plane = 0; plane < 3; ++plane) {
    // The picture only points into `copy`, which WriterLoop keeps alive until Write returns.
    picture.planes[plane] = copy.plane[plane].data();
    picture.strides[plane] = copy.stride[plane];
  }
  std::string error;
  const bool written = WriteI420AsPng(picture, path, &error);
  std::lock_guard<std::mutex> lock(mutex_);
  if (written) {
    records_.push_back({copy.frame_number, path});
  } else {
    errors_.push_back(path + ": " + error);
  }
}

}  // namespace parent
}  // namespace vexa
}  // namespace talvor
