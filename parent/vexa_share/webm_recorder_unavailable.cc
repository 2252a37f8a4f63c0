// A build without GStreamer or libvpx records YUV4MPEG2 only.
#include "parent/vexa_share/frame_recorder.h"

namespace talvor {
namespace vexa {
namespace parent {

std::unique_ptr<FrameRecorder> OpenWebmRecorder(const std::string& path, const RecordingSettings&,
                                                std::string* error) {
  *error = "cannot record " + path + ": this build writes .y4m recordings only (WebM needs GStreamer and libvpx)";
  return nullptr;
}

}  // namespace parent
}  // namespace vexa
}  // namespace talvor
