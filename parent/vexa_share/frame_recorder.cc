// The choice of vexa-share's recording format.
#include "parent/vexa_share/frame_recorder.h"

#include "media/recording_format.h"
#include "parent/vexa_share/y4m_recorder.h"

namespace talvor {
namespace vexa {
namespace parent {

// Chooses the recorder by path: WebM paths go to OpenWebmRecorder with all the settings, while
// others get a Y4mRecorder that takes only the fps and is destroyed if its Open fails.
std::unique_ptr<FrameRecorder> OpenFrameRecorder(const std::string& path, const RecordingSettings& settings,
                                                 std::string* error) {
  if (media::IsWebmPath(path)) return OpenWebmRecorder(path, settings, error);
  auto recorder = std::make_unique<Y4mRecorder>(settings.fps);
  if (!recorder->Open(path, error)) return nullptr;
  return recorder;
}

}  // namespace parent
}  // namespace vexa
}  // namespace talvor
