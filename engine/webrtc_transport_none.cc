// Builds without the media libraries have no WebRTC transport.
#include "channel_transport.h"

namespace talvor {
namespace vexa {
namespace rtc {

std::unique_ptr<ChannelTransport> MakeWebRtcTransport(const ChannelJoin&, ChannelTransportEvents*,
                                                      std::string* error) {
  *error = "this build has no WebRTC channel transport (GStreamer and libcurl were missing)";
  return nullptr;
}

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor
