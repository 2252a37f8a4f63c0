// The check of a media server's address as the commands take it: an http://
// or https:// URL with a host name. Header-only, so that a command checks
// its options without linking the WebRTC libraries.
#ifndef WEBRTC_SERVER_URL_H_
#define WEBRTC_SERVER_URL_H_

#include <string>

namespace talvor {
namespace vexa {
namespace webrtc {

inline bool IsHttpUrl(const std::string& text) {
  for (const std::string prefix : {"http://", "https://"}) {
    if (text.compare(0, prefix.size(), prefix) != 0) continue;
    // A host name must follow: something before the first '/', '?' or '#'.
    const size_t host_end = text.find_first_of("/?#", prefix.size());
    return (host_end == std::string::npos ? text.size() : host_end) > prefix.size();
  }
  return false;
}

}  // namespace webrtc
}  // namespace vexa
}  // namespace talvor

#endif  // WEBRTC_SERVER_URL_H_
