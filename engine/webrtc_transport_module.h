// The entry point of the WebRTC transport module, the one symbol the engine
// looks up in it (see webrtc_transport_loader.cc).
#ifndef ENGINE_WEBRTC_TRANSPORT_MODULE_H_
#define ENGINE_WEBRTC_TRANSPORT_MODULE_H_

#include <string>

#include "channel_transport.h"

extern "C" {

// Makes a WebRTC transport for `join`, owned by the caller, or returns null
// with the reason in `*error`. The module is built with the engine, by the
// same compiler and standard library, so the C++ types pass as they are.
using VexaMakeWebRtcTransportFunction =
    talvor::vexa::rtc::ChannelTransport* (*)(const talvor::vexa::rtc::ChannelJoin* join,
                                             talvor::vexa::rtc::ChannelTransportEvents* events,
                                             std::string* error);

}  // extern "C"

inline constexpr char kWebRtcTransportEntryName[] = "VexaMakeWebRtcTransport";

#endif  // ENGINE_WEBRTC_TRANSPORT_MODULE_H_
