// Identifiers, result codes, event names and parameter formats of the
// TalvorRtcWrapper engine library's API calls.
//
// Every object that takes API calls (the engine, its channel, both interfaces
// of its device manager and the raw-data API target) answers every call with
// an echo event "onApiCall" on its event handler (channel calls on the
// channel's handler, all others on the engine's), raised from the engine's
// event thread after the call has done its work, so it follows the events that
// the call itself raised. Its data text is
//
//   target=<target> api=<identifier> mode=<object|array|none> result=<code> params=<text>
//
// with the target name (kTargetEngine ...), the identifier in decimal, the
// JSON parameter mode in force, the call's return value in decimal and the
// parameter text exactly as given (last, so that a cut text still shows the
// rest). A call with a buffer raises the echo through the buffer overload of
// OnEvent:
//   - CallApi(api, params, buffer, length, result): the first `length` bytes
//     of the buffer and `length` (a null buffer is passed on as null);
//   - CallApi(api, params, buffer, result): the call carries no length, so the
//     echo carries the first kBufferCallEchoBytes bytes of the buffer, which
//     must hold at least that many; a null buffer gives a null buffer and 0.
//
// Parameter texts are JSON (see vexa_json_mode.h for the three modes). Calls
// marked "none" below take no parameters and never look at the text. For the
// others the empty text means "all defaults" (where every value has one).
// In array mode the values come in the order given below; a trailing value
// may be left out and null stands for the default. Unknown object keys are
// ignored. A text that is not valid JSON, has the wrong shape for the mode,
// or carries a value of the wrong type or out of range gives
// kVexaResultInvalidParams, an "onError" event and no other effect.
//
// Engine identifiers (ApiTypeEngine):
//   1 kRelease            none. Stops screen capture (joins the capture
//                         thread), leaves the channel, delivers every event
//                         raised so far and stops the event thread. The engine
//                         stays usable: the next event starts the thread again.
//   2 kJoinChannel        {"channel": text of 1..1024 characters (required),
//                          "uid": 0..4294967295 (default 0),
//                          "server": text (a media server's HTTP API address;
//                                    default empty: no server),
//                          "token": text (sent to the server when not empty),
//                          "bitrate_kbps": 50..100000 (default 2000: the
//                                    most the video sends; less on a narrow
//                                    link),
//                          "max_fps": 1..120 (default 30: the most pictures
//                                    sent a second),
//                          "content": "detail" (default: full resolution,
//                                    fewer pictures when the bit budget is
//                                    short) | "motion" (the picture rate
//                                    holds, the resolution goes down),
//                          "relays": [edge server API address, ...] (at most
//                                    16; needs "server"): the published video
//                                    is relayed to each edge's room,
//                          "ice_servers": [{"urls": "stun:..."|"turn:..." or
//                                    [...], "username": text, "credential":
//                                    text}, ...]; TURN servers without
//                                    credentials read them from
//                          "ice_credentials_file": text (user name, then
//                                    credential, one a line) or, without it,
//                                    the environment (VEXA_ICE_USERNAME,
//                                    VEXA_ICE_CREDENTIAL),
//                          "ice_transport": "all" (default) or "relay"}
//                         array [channel, uid, server, token, bitrate_kbps,
//                                max_fps, content, relays, ice_servers,
//                                ice_transport, ice_credentials_file]
//                         raises "onJoinChannelSuccess" on the channel's handler
//                         with data {"channel":"<name>","uid":<uid>}: at once
//                         without a server; with one, once the published video
//                         reaches it (the WebRTC build; other builds give
//                         kVexaResultWrongState). With a server the channel
//                         also raises "onConnectionStateChanged", "onUserJoined",
//                         "onUserOffline", "onLocalVideoStats" and, on a failed
//                         join or a lost server, "onError" with target "channel"
//                         (the engine is then in no channel).
//                         kVexaResultWrongState when already in a channel.
//   3 kLeaveChannel       none. Leaves the room and hangs up (with a server),
//                         then raises "onLeaveChannel" on the channel's
//                         handler with data {"channel":"<name>"}.
//                         kVexaResultWrongState when in no channel.
//   4 kStartScreenCapture {"width": even 0..8192, "height": even 0..8192,
//                          "fps": 0..1000 (default 30; 0 = as fast as possible),
//                          "frames": 0..4294967295 (default 0 = until stopped),
//                          "source": "pattern" (default) | "screen" | "auto",
//                          "display": text (screen: the display to capture;
//                                     Linux: an X display name, default from
//                                     DISPLAY; unused on Windows),
//                          "monitor": -1..1024 (screen: index into the
//                                     monitors the system reports; default
//                                     -1 = the whole screen),
//                          "region": [x, y, w, h] (screen: a rectangle that
//                                     must lie wholly inside the screen or
//                                     the chosen monitor, relative to it),
//                          "cursor": bool (screen: draw the pointer into the
//                                     frames; default true),
//                          "pattern": "ramp" (default) | "blocks" | "text"
//                                     (what the pattern draws: the stamped
//                                     moving ramp, the codec-proof blocks, or
//                                     scrolling text lines; blocks and text
//                                     are at least 160x96 and carry the frame
//                                     number as a barcode; both are refused
//                                     with source "screen"),
//                          "window": text (one window instead of the
//                                     screen: its id, decimal or "0x" hex,
//                                     or its title, whole or a part that
//                                     only one window has; the region is
//                                     then relative to the window; refused
//                                     with a monitor or source "pattern")}
//                         array [width, height, fps, frames, source, display,
//                                monitor, region, cursor, pattern, window]
//                         Sizes: the pattern takes width 16..8192 and height
//                         2..8192 (default 1280x720). A screen source takes 0
//                         or absent as the captured area's own size (odd sizes
//                         rounded down to even) and scales any other size with
//                         a box filter. "auto" runs the screen when it can be
//                         opened, else the pattern. A monitor or region that
//                         does not fit gives kVexaResultInvalidParams; a
//                         screen that cannot be opened gives
//                         kVexaResultCaptureFailed (both with "onError", no
//                         capture starts). A screen that opens in a lesser way
//                         (e.g. X11 without MIT-SHM) raises "onError" with
//                         code kVexaResultCaptureFailed and runs.
//                         Starts the capture thread (a running capture is
//                         stopped first, reason "restarted") and raises
//                         "onScreenCaptureStarted" with data
//                         {"source":"pattern","width":w,"height":h,"fps":f,
//                          "frames":n} or, for the screen,
//                         {"source":"screen","width":w,"height":h,"fps":f,
//                          "frames":n,"backend":"mit-shm|xgetimage|dxgi|gdi",
//                          "display":text,"monitor":i,"monitor_name":text
//                          (with a monitor),"area":[x,y,w,h],"cursor":bool};
//                         a window: "source":"window" with "window":id and
//                         "window_title":text besides the screen's keys
//                         ("area" is then in window pixels).
//                         "auto" running the pattern adds "fallback":text.
//                         A window that cannot be found gives
//                         kVexaResultInvalidParams (never the pattern). A
//                         captured window that closes ends the capture with
//                         "onScreenCaptureStopped", reason "window_closed"
//                         and "message":text.
//                         On X11 a still screen is not read again: the
//                         frames repeat the last picture (the server's
//                         damage reports say what changed; the whole area
//                         is read at least once a second all the same).
//                         Frames go to the enabled frame buffer of type I420
//                         (see vexa_video_frame.h; pattern frames as in
//                         vexa_test_pattern.h). When the frame count is
//                         reached the thread ends by itself and raises
//                         "onScreenCaptureStopped" with reason "completed".
//                         A screen whose size changes while capturing raises
//                         "onScreenCaptureResized" (data as the started event's
//                         source part) before the first frame of the new
//                         size. A source that fails while capturing (display
//                         lost, region no longer on the screen) raises
//                         "onError" with code kVexaResultCaptureFailed, then
//                         "onScreenCaptureStopped" with reason "error".
//   5 kStopScreenCapture  none. Joins the capture thread: no frame is
//                         delivered after the call returns. If a capture was
//                         running, raises "onScreenCaptureStopped" with data
//                         {"frames":<frames delivered>,"reason":"stopped"}.
//   6 kRaiseEvent         raises a test event (also on every other target):
//                         {"event": name (default "onTestEvent"),
//                          "data": text (default ""),
//                          "handler": "engine" | "channel" (default: the
//                                     target's own handler),
//                          "buffer_length": 0..1048576 (absent or null: the
//                                     event is raised without buffer),
//                          "buffer_seed": 0..255 (default 0): byte i of the
//                                     buffer is (buffer_seed + i) mod 256,
//                          "null_buffer": bool (default false): pass a null
//                                     buffer with length buffer_length,
//                          "event_length", "data_length": 0..65536: the name
//                                     or data text is its given text repeated
//                                     and cut to exactly this many characters
//                                     (the given text must then not be empty),
//                          "count": 1..100000 (default 1): raise it this often}
//                         array [event, data, handler, buffer_length,
//                                buffer_seed, null_buffer, event_length,
//                                data_length, count]
//                         count times (name + data + buffer) is at most 64 MiB.
//   7 kEcho               none. Does nothing but the echo (also on every target).
//   8 kQueryState         none (also on every target). Writes the state as JSON
//                         to the result and raises "onState" with it, on the
//                         same handler as the echo:
//                         {"mode":"object|array|none","engine_type":n,
//                          "in_channel":bool,"channel":text,"uid":n,
//                          "capturing":bool,"frames_captured":n,
//                          "grabs":{"full":n,"partial":n,"unchanged":n}}
//                         (how the frames of the current or last capture
//                         were read: all of the area, only its changed
//                         parts, or nothing at all).
// Channel identifiers (ApiTypeChannel): 2, 3, 6, 7, 8 as above.
// Device manager (ApiTypeAudioDevice, ApiTypeVideoDevice) and raw-data target
// (ApiTypeRawData) identifiers: 6, 7, 8 as above.
// Any other identifier: the echo only, and kVexaResultUnsupported.
//
// Errors raise "onError" on the same handler as the echo, with data
// {"target":"<target>","api":n,"code":n,"message":"<what was wrong>"}.
#ifndef ENGINE_INCLUDE_TALVOR_RTC_WRAPPER_VEXA_API_TYPES_H_
#define ENGINE_INCLUDE_TALVOR_RTC_WRAPPER_VEXA_API_TYPES_H_

#include <cstddef>

// What kind of engine an engine object is. The stand-in library treats both
// alike and only reports the value (kQueryState).
enum class EngineType : int {
  kScreenShare = 0,
  kPrimary = 1,
};

enum class ApiTypeEngine : unsigned int {
  kRelease = 1,
  kJoinChannel = 2,
  kLeaveChannel = 3,
  kStartScreenCapture = 4,
  kStopScreenCapture = 5,
  kRaiseEvent = 6,
  kEcho = 7,
  kQueryState = 8,
};

enum class ApiTypeChannel : unsigned int {
  kJoinChannel = 2,
  kLeaveChannel = 3,
  kRaiseEvent = 6,
  kEcho = 7,
  kQueryState = 8,
};

// The device manager's first interface.
enum class ApiTypeAudioDevice : unsigned int {
  kRaiseEvent = 6,
  kEcho = 7,
  kQueryState = 8,
};

// The device manager's second interface.
enum class ApiTypeVideoDevice : unsigned int {
  kRaiseEvent = 6,
  kEcho = 7,
  kQueryState = 8,
};

// The raw-data object's API target.
enum class ApiTypeRawData : unsigned int {
  kRaiseEvent = 6,
  kEcho = 7,
  kQueryState = 8,
};

namespace talvor {
namespace vexa {
namespace rtc {

// Size of the result area that CallApi writes: the result text, cut to at
// most kVexaResultSize - 1 characters, and its terminating zero.
inline constexpr std::size_t kVexaResultSize = 2048;

// Bytes of the buffer that CallApi(api, params, buffer, result) reads for its
// echo event (that call carries no length).
inline constexpr unsigned int kBufferCallEchoBytes = 64;

// Return values of every CallApi.
inline constexpr int kVexaResultOk = 0;
inline constexpr int kVexaResultUnsupported = -2;    // unknown identifier
inline constexpr int kVexaResultInvalidParams = -3;  // parameter text rejected
inline constexpr int kVexaResultWrongState = -4;     // e.g. already in a channel
inline constexpr int kVexaResultNotSupported = -5;   // SetEventHandler on a target that has none
inline constexpr int kVexaResultCaptureFailed = -6;  // the screen cannot be captured

// Target names in the echo and error events.
inline constexpr const char kTargetEngine[] = "engine";
inline constexpr const char kTargetChannel[] = "channel";
inline constexpr const char kTargetAudioDevice[] = "audio_device";
inline constexpr const char kTargetVideoDevice[] = "video_device";
inline constexpr const char kTargetRawData[] = "raw_data";

// Event names.
inline constexpr const char kEventApiCall[] = "onApiCall";
inline constexpr const char kEventError[] = "onError";
inline constexpr const char kEventJoinChannelSuccess[] = "onJoinChannelSuccess";
inline constexpr const char kEventLeaveChannel[] = "onLeaveChannel";
inline constexpr const char kEventScreenCaptureStarted[] = "onScreenCaptureStarted";
inline constexpr const char kEventScreenCaptureStopped[] = "onScreenCaptureStopped";
inline constexpr const char kEventScreenCaptureResized[] = "onScreenCaptureResized";
inline constexpr const char kEventState[] = "onState";

// The reason of an "onScreenCaptureStopped" when the captured window closed.
inline constexpr const char kCaptureStopReasonWindowClosed[] = "window_closed";
inline constexpr const char kDefaultTestEventName[] = "onTestEvent";

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

#endif  // ENGINE_INCLUDE_TALVOR_RTC_WRAPPER_VEXA_API_TYPES_H_
