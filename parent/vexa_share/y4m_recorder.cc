// YUV4MPEG2 recording of vexa-share.
#include "parent/vexa_share/y4m_recorder.h"

#include <fmt/format.h>

#include "parent/vexa_share/i420_view.h"

namespace talvor {
namespace vexa {
namespace parent {

// Passes each received frame that is whole I420 to a YUV4MPEG2 writer and remembers the first
// problem. OnFrame does nothing until Open has opened the writer, and carries on after a skipped
// frame. Problems don't surface while recording: they wait in error_ until Close reports them.
bool Y4mRecorder::Open(const std::string& path, std::string* error) {
  return writer_.Open(path, fps_, error);
}

void Y4mRecorder::Fail(const std::string& what) {
  if (error_.empty()) error_ = what;
}

void Y4mRecorder::OnFrame(const HostFrame& frame) {
  if (!writer_.is_open()) return;
  media::I420Picture picture;
  std::string why;
  const auto number = static_cast<uint32_t>(frame.header.attribute1);
  if (!ViewI420(frame, &picture, &why)) {
    ++frames_skipped_;
    Fail(fmt::format("frame {} was not recorded: {}", number, why));
    return;
  }
  switch (writer_.Write(picture, &why)) {
    case media::Y4mWriter::Written::kWritten:
      break;
    case media::Y4mWriter::Written::kOtherSize:
      ++frames_skipped_;
      Fail(fmt::format("frame {} was not recorded: {}x{} in a {}x{} recording", number, picture.width,
                       picture.height, writer_.width(), writer_.height()));
      break;
    // A write failure is recorded but not counted in frames_skipped_, which covers unusable or
    // differently sized frames.
    case media::Y4mWriter::Written::kFailed:
      Fail(why);
      break;
  }
}

bool Y4mRecorder::Close(std::string* error) {
  std::string why;
  // Goes through Fail, so an earlier problem keeps precedence over one met while closing.
  if (!writer_.Close(&why)) Fail(why);
  if (error_.empty()) return true;
  *error = error_;
  return false;
}

}  // namespace parent
}  // namespace vexa
}  // namespace talvor
