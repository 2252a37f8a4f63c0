// vexa-share's recording of the received frames, in the format the file's
// suffix asks for: ".webm" codes them as VP8 into WebM (any player opens
// it), any other suffix writes them exactly as YUV4MPEG2 (.y4m).
#ifndef PARENT_VEXA_SHARE_FRAME_RECORDER_H_
#define PARENT_VEXA_SHARE_FRAME_RECORDER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "parent/host_frame.h"

namespace talvor {
namespace vexa {
namespace parent {

// Used from the frame thread only, once opened on the set-up thread.
class FrameRecorder {
 public:
  virtual ~FrameRecorder() = default;
  // Records one frame, or counts why it could not. Never waits for a coder.
  virtual void OnFrame(const HostFrame& frame) = 0;
  // Finishes and closes the file. False with the first problem in `error`.
  [[nodiscard]] virtual bool Close(std::string* error) = 0;
  [[nodiscard]] virtual uint64_t frames_written() const = 0;
};

struct RecordingSettings {
  int fps = 30;  // the capture rate, written into a .y4m header (0 is written as 30)
  // How a WebM recording is coded: as the share sends the video.
  int bitrate_kbps = 2000;
  int max_fps = 30;
  bool motion = false;  // --content motion: the picture rate holds, the size gives
};

// Creates the file `path` names in its format. Null with the cause in
// `error` when it cannot be written (or this build cannot write the format).
[[nodiscard]] std::unique_ptr<FrameRecorder> OpenFrameRecorder(const std::string& path,
                                                               const RecordingSettings& settings,
                                                               std::string* error);

// The WebM recorder, where this build has one (GStreamer and libvpx).
[[nodiscard]] std::unique_ptr<FrameRecorder> OpenWebmRecorder(const std::string& path,
                                                              const RecordingSettings& settings,
                                                              std::string* error);

}  // namespace parent
}  // namespace vexa
}  // namespace talvor

#endif  // PARENT_VEXA_SHARE_FRAME_RECORDER_H_
