// The exported entry point of the WebRTC transport module.
#include "webrtc_transport_module.h"

extern "C" __attribute__((visibility("default"))) talvor::vexa::rtc::ChannelTransport*
VexaMakeWebRtcTransport(const talvor::vexa::rtc::ChannelJoin* join,
                        talvor::vexa::rtc::ChannelTransportEvents* events, std::string* error) {
  return talvor::vexa::rtc::MakeWebRtcTransport(*join, events, error).release();
}

// The loader casts the looked-up symbol to this type.
[[maybe_unused]] static constexpr VexaMakeWebRtcTransportFunction kEntryHasItsType =
    &VexaMakeWebRtcTransport;
