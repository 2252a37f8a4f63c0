// Frame buffer managers: the enabled buffers of a user, and the engine's link
// to them.
#include "talvor_rtc_wrapper/vexa_video_frame.h"

#include <cstring>

namespace talvor {
namespace vexa {
namespace internal {

// The enabled buffers of one VexaVideoFrameBufferManager, shared with the
// observer manager it is attached to so that either side may go first. The
// lock is held while a frame is delivered: enabling, disabling and closing
// wait for a delivery in progress. It is recursive so that a delegate may
// change its buffers from inside OnVideoFrameReceived.
class VideoFrameSink {
 public:
  explicit VideoFrameSink(VexaVideoFrameBufferManager* owner) : owner_(owner) {}

  int Enable(const VexaVideoFrameBuffer& buffer, const VexaVideoFrameBufferConfig* config) {
    const int index = static_cast<int>(buffer.type());
    if (index < 0 || index >= kVexaVideoFrameTypeCount || buffer.delegate() == nullptr) return -1;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Entry& entry = entries_[index];
    entry.delegate = buffer.delegate();
    if (config != nullptr) {
      std::memcpy(&entry.config, config, sizeof(entry.config));
    } else {
      std::memset(&entry.config, 0, sizeof(entry.config));
    }
    return 0;
  }

  int Disable(VexaVideoFrameType type) {
    const int index = static_cast<int>(type);
    if (index < 0 || index >= kVexaVideoFrameTypeCount) return -1;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    entries_[index].delegate = nullptr;
    return 0;
  }

  // Called by the owner's destructor: nothing is delivered afterwards.
  void Close() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    owner_ = nullptr;
    for (Entry& entry : entries_) entry.delegate = nullptr;
  }

  VexaVideoFrameBufferManager* owner() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return owner_;
  }

  bool Deliver(const VexaVideoFrame& frame) {
    const int index = static_cast<int>(frame.type);
    if (index < 0 || index >= kVexaVideoFrameTypeCount) return false;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Entry& entry = entries_[index];
    if (entry.delegate == nullptr) return false;
    entry.delegate->OnVideoFrameReceived(frame, entry.config);
    return true;
  }

 private:
  struct Entry {
    VexaVideoFrameBufferDelegate* delegate = nullptr;  // not owned
    VexaVideoFrameBufferConfig config{};
  };

  std::recursive_mutex mutex_;
  VexaVideoFrameBufferManager* owner_;
  Entry entries_[kVexaVideoFrameTypeCount];
};

}  // namespace internal

VexaVideoFrameBufferManager::VexaVideoFrameBufferManager()
    : sink_(std::make_shared<internal::VideoFrameSink>(this)) {}

VexaVideoFrameBufferManager::~VexaVideoFrameBufferManager() { sink_->Close(); }

int VexaVideoFrameBufferManager::EnableVideoFrameBuffer(const VexaVideoFrameBuffer& buffer,
                                                        const VexaVideoFrameBufferConfig* config) {
  return sink_->Enable(buffer, config);
}

int VexaVideoFrameBufferManager::DisableVideoFrameBuffer(VexaVideoFrameType type) {
  return sink_->Disable(type);
}

VexaVideoFrameObserverManager::VexaVideoFrameObserverManager() = default;

VexaVideoFrameObserverManager::~VexaVideoFrameObserverManager() = default;

void VexaVideoFrameObserverManager::Attach(VexaVideoFrameBufferManager* manager) {
  std::shared_ptr<internal::VideoFrameSink> sink;
  if (manager != nullptr) sink = manager->sink();
  std::lock_guard<std::mutex> lock(mutex_);
  sink_ = std::move(sink);
}

VexaVideoFrameBufferManager* VexaVideoFrameObserverManager::buffer_manager() const {
  std::shared_ptr<internal::VideoFrameSink> sink;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sink = sink_;
  }
  return sink ? sink->owner() : nullptr;
}

bool VexaVideoFrameObserverManager::DeliverFrame(const VexaVideoFrame& frame) {
  std::shared_ptr<internal::VideoFrameSink> sink;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sink = sink_;
  }
  return sink && sink->Deliver(frame);
}

}  // namespace vexa
}  // namespace talvor
