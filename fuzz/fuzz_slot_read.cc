// The slot channel's read path over a hostile segment image: the view is the
// fuzzer's bytes (any size, any word values), as a peer that scribbles on
// every shared word would leave it. A read must stay inside the view, copy at
// most the capacity and never wait on a slot the image does not make ready.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/internal/ipc/native_shm_interface.h"
#include "base/internal/ipc/shm_ipc.h"

namespace {

using Channels = shm_ipc<10, 2056>;

// The image of the current input; the segment object maps a copy of it.
std::vector<uint8_t>* g_image = nullptr;

// A segment object whose view is an exact-size heap copy of the image, so
// that the address sanitizer sees every access outside it.
class ImageSegment : public native_shm_interface {
 public:
  int32_t create(const std::string&, uint32_t) override { return -1; }
  int32_t remove(const std::string&) override { return 0; }
  int32_t open(const std::string&) override {
    view_ = *g_image;
    open_ = true;
    return 0;
  }
  int32_t close() override {
    open_ = false;
    return 0;
  }
  void* address() const override {
    return open_ && !view_.empty() ? const_cast<uint8_t*>(view_.data()) : nullptr;
  }
  uint64_t size() const override { return open_ ? view_.size() : 0; }

 private:
  std::vector<uint8_t> view_;
  bool open_ = false;
};

std::unique_ptr<native_shm_interface> MakeImageSegment() { return std::make_unique<ImageSegment>(); }

int64_t Word(const std::vector<uint8_t>& image, uint64_t offset) {
  int64_t value = 0;
  if (offset + 8 <= image.size()) std::memcpy(&value, image.data() + offset, 8);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = [] {
    talvor::vexa::set_native_shm_factory_for_testing(&MakeImageSegment);
    return true;
  }();
  (void)installed;
  if (size < 1) return 0;
  // First byte: which channel to read and how much room to give.
  const int32_t index = (data[0] & 3) - 1;  // -1 .. 2
  const int32_t capacity = (data[0] & 4) != 0 ? 2056 : 100;
  std::vector<uint8_t> image(data + 1, data + size);
  g_image = &image;

  Channels channels;
  if (channels.open("image") != 0) return 0;
  // The read waits while the claimed slot is locked or empty; that wait is
  // the protocol's (it ends on the peer's action), so such images are read
  // with the stop flag raised, which must end the read at once.
  const uint64_t channel = Channels::channel_start(static_cast<uint64_t>(index < 0 ? 0 : index));
  const int64_t claim = Word(image, channel + shm_layout::kReadSequence);
  const int64_t position = ((claim % 10) + 10) % 10;
  const uint64_t slot = channel + Channels::slot_start(static_cast<uint64_t>(position));
  const bool ready = Word(image, slot + shm_layout::kLock) == 0 &&
                     Word(image, slot + shm_layout::kFull) == 1;
  if (!ready) channels.request_stop();
  std::vector<uint8_t> buffer(static_cast<size_t>(capacity));
  const int32_t n = channels.read(index, buffer.data(), capacity);
  if (n > capacity || n < -1) std::abort();
  channels.close();
  return 0;
}
