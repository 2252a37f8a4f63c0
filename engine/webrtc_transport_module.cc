// The exported entry point of the WebRTC transport module. The build defines
// VEXA_WEBRTC_EXPORT for the platform (dllexport, or default visibility).
#include "webrtc_transport_module.h"

extern "C" VEXA_WEBRTC_EXPORT talvor::vexa::rtc::ChannelTransport*
VexaMakeWebRtcTransport(const talvor::vexa::rtc::ChannelJoin* join,
                        talvor::vexa::rtc::ChannelTransportEvents* events, std::string* error) {
  return talvor::vexa::rtc::MakeWebRtcTransport(*join, events, error).release();
}

// The loader casts the looked-up symbol to this type.
[[maybe_unused]] static constexpr VexaMakeWebRtcTransportFunction kEntryHasItsType =
    &VexaMakeWebRtcTransport;
