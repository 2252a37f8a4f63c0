// Video frames of the engine library: the delegate that receives frames and
// the managers through which a user enables a frame buffer on an engine's
// frame path. The frame record and the buffer configuration are plain types
// of their own header.
#ifndef ENGINE_INCLUDE_TALVOR_RTC_WRAPPER_VEXA_VIDEO_FRAME_H_
#define ENGINE_INCLUDE_TALVOR_RTC_WRAPPER_VEXA_VIDEO_FRAME_H_

#include <memory>
#include <mutex>

#include "talvor_rtc_wrapper/vexa_video_frame_types.h"

namespace talvor {
namespace vexa {

// Receives the frames of an enabled frame buffer, on the engine's capture
// thread, one at a time. The frame and the configuration are valid only
// during the call. Not deletable through this interface.
class VexaVideoFrameBufferDelegate {
 public:
  virtual void OnVideoFrameReceived(const VexaVideoFrame& frame,
                                    const VexaVideoFrameBufferConfig& config) = 0;

 protected:
  ~VexaVideoFrameBufferDelegate() = default;
};

// What to enable on a buffer manager: the frame type wanted and the delegate
// that receives those frames. `width` and `height` are the preferred picture
// size (0: as captured); the stand-in engine keeps them but always delivers
// the captured size. A plain value: it may be a temporary.
class VexaVideoFrameBuffer {
 public:
  VexaVideoFrameBuffer(VexaVideoFrameType type, VexaVideoFrameBufferDelegate* delegate, int width,
                       int height)
      : type_(type), delegate_(delegate), width_(width), height_(height) {}

  VexaVideoFrameType type() const { return type_; }
  VexaVideoFrameBufferDelegate* delegate() const { return delegate_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  VexaVideoFrameType type_;
  VexaVideoFrameBufferDelegate* delegate_;  // not owned
  int width_;
  int height_;
};

namespace internal {
class VideoFrameSink;
}  // namespace internal

// Holds the enabled frame buffers, one per frame type. Attach it to an
// engine's VexaVideoFrameObserverManager; from then on the engine hands each
// frame to the delegate of the enabled buffer of the frame's type.
// The destructor detaches the manager from the engine: it waits for a frame
// being delivered to finish, and no frame reaches its delegates afterwards.
class VexaVideoFrameBufferManager {
 public:
  VexaVideoFrameBufferManager();
  virtual ~VexaVideoFrameBufferManager();
  VexaVideoFrameBufferManager(const VexaVideoFrameBufferManager&) = delete;
  VexaVideoFrameBufferManager& operator=(const VexaVideoFrameBufferManager&) = delete;

  // Copies what it needs of `buffer` and of `*config` (null: all zero),
  // replacing any buffer of the same type. Waits for a frame being delivered.
  // Returns 0, or -1 for an unknown frame type or a null delegate.
  virtual int EnableVideoFrameBuffer(const VexaVideoFrameBuffer& buffer,
                                     const VexaVideoFrameBufferConfig* config);
  // Frames of this type are no longer delivered once this returns. Returns
  // 0, or -1 for an unknown frame type.
  virtual int DisableVideoFrameBuffer(VexaVideoFrameType type);

  // Shared with the observer manager it is attached to.
  const std::shared_ptr<internal::VideoFrameSink>& sink() const { return sink_; }

 private:
  std::shared_ptr<internal::VideoFrameSink> sink_;
};

// The engine's side of the frame path: which buffer manager frames go to.
class VexaVideoFrameObserverManager {
 public:
  VexaVideoFrameObserverManager();
  ~VexaVideoFrameObserverManager();
  VexaVideoFrameObserverManager(const VexaVideoFrameObserverManager&) = delete;
  VexaVideoFrameObserverManager& operator=(const VexaVideoFrameObserverManager&) = delete;

  // Frames go to `manager` (not owned) from now on; null detaches.
  void Attach(VexaVideoFrameBufferManager* manager);
  // The attached manager, or null when none is attached or it was destroyed.
  VexaVideoFrameBufferManager* buffer_manager() const;

  // Used by the engine's capture thread: hands `frame` to the delegate of the
  // attached manager's enabled buffer of the frame's type. Returns whether a
  // delegate received it.
  bool DeliverFrame(const VexaVideoFrame& frame);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<internal::VideoFrameSink> sink_;  // of the attached manager
};

}  // namespace vexa
}  // namespace talvor

#endif  // ENGINE_INCLUDE_TALVOR_RTC_WRAPPER_VEXA_VIDEO_FRAME_H_
