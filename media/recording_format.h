// The recording format a file name asks for: ".webm" (VP8 in WebM, any
// player) or, for any other suffix, YUV4MPEG2 (exact pictures).
#ifndef MEDIA_RECORDING_FORMAT_H_
#define MEDIA_RECORDING_FORMAT_H_

#include <algorithm>
#include <cctype>
#include <string>

namespace talvor {
namespace vexa {
namespace media {

// True when `path` ends in ".webm", in any case.
[[nodiscard]] inline bool IsWebmPath(const std::string& path) {
  const std::string suffix = ".webm";
  return path.size() >= suffix.size() &&
         std::equal(suffix.begin(), suffix.end(), path.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char lower, char c) { return lower == std::tolower(static_cast<unsigned char>(c)); });
}

}  // namespace media
}  // namespace vexa
}  // namespace talvor

#endif  // MEDIA_RECORDING_FORMAT_H_
