// API calls of the stand-in engine: what each identifier does, the echo and
// error events, and the result texts.
#include "engine_core.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_params.h"
#include "base/internal/logging/vexa_logging.h"
#include "engine/block_pattern.h"
#include "capture/capture_area.h"
#include "capture/pattern_source.h"
#include "talvor_rtc_wrapper/vexa_test_pattern.h"

namespace talvor {
namespace vexa {
namespace rtc {
namespace {

// The join parameters that are secrets: never echoed. Object keys, and their
// places in the array form.
constexpr const char* kJoinSecrets[] = {"token", "room_pin", "admin_key"};
// Zero-based places in the list of names that JoinChannel hands to Parse: channel 0, uid 1, server
// 2, token 3, then bitrate_kbps, max_fps and content at 4 to 6, room_pin 7, admin_key 8.
// Reordering that list without changing these numbers would hide the wrong values.
constexpr std::size_t kJoinSecretPlaces[] = {3, 7, 8};

// A value in a secret's place that holds something: an empty text or null
// is the absence of the secret and is echoed as it is.
bool HoldsSecret(const nlohmann::json& value) {
  // The string test comes first because get_ref throws on a value of another type. A number counts
  // as held, so a PIN sent as 1234 is replaced just as "1234" is.
  return !value.is_null() && !(value.is_string() && value.get_ref<const std::string&>().empty());
}

// The join's parameter text for the echo: as given when it holds no secret,
// else with every secret's value replaced. A text that cannot be read is
// shown only when no secret's name is in it.
std::string WithoutJoinSecrets(const char* params) {
  // With exceptions turned off, a text that is not JSON gives a discarded value. That is neither
  // object nor array, so it reaches the last branch, as a bare number does.
  nlohmann::json values = nlohmann::json::parse(params, nullptr, false);
  bool hidden = false;
  if (values.is_object()) {
    for (const char* key : kJoinSecrets) {
      // contains has to come first: operator[] on a missing key would add it with a null, and the
      // key would then appear in the dumped echo.
      if (values.contains(key) && HoldsSecret(values[key])) {
        values[key] = "<hidden>";
        hidden = true;
      }
    }
  } else if (values.is_array()) {
    for (const std::size_t place : kJoinSecretPlaces) {
      // The size test has to come first: operator[] past the end of a non-const array grows it
      // with nulls. ["room", 7] has no place 3 and passes through unchanged.
      if (place >= values.size() || !HoldsSecret(values[place])) continue;
      values[place] = "<hidden>";
      hidden = true;
    }
  } else {
    for (const char* key : kJoinSecrets) {
      // A plain search for the name anywhere in the text, so an unreadable text that merely
      // mentions a token is replaced whole.
      if (std::strstr(params, key) != nullptr) return "<hidden>";
    }
  }
  // Dumping again would lose the caller's spacing and key order, so the text is rebuilt only when
  // something in it was replaced.
  return hidden ? values.dump() : std::string(params);
}

// 67,108,864 bytes: the most that one RaiseEvent call may queue, counted as both texts plus the
// buffer, times the number of events.
constexpr std::size_t kMaxRaisedBytes = 64u * 1024 * 1024;

const char* TargetName(ApiTarget target) {
  switch (target) {
    case ApiTarget::kEngine:
      return kTargetEngine;
    case ApiTarget::kChannel:
      return kTargetChannel;
    case ApiTarget::kAudioDevice:
      return kTargetAudioDevice;
    case ApiTarget::kVideoDevice:
      return kTargetVideoDevice;
    case ApiTarget::kRawData:
      break;
  }
  // Reached by kRawData and by a value outside the enumerators, so the caller gets a name in every
  // case.
  return kTargetRawData;
}

// Only calls on the channel target report to the channel handler; device and raw data calls share
// the engine's. A join made on the engine target is therefore echoed to the engine handler, while
// the channel's own events go to the channel handler.
EventRoute RouteOf(ApiTarget target) {
  return target == ApiTarget::kChannel ? EventRoute::kChannel : EventRoute::kEngine;
}

// Bytes that are not valid UTF-8 become U+FFFD, where a plain dump() would throw. Texts from
// outside, such as a window title read from the system, may hold such bytes.
std::string Dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The data of an "onError" event: the call that failed (target and API
// identifier), its result code and why.
std::string ErrorEventData(const char* target, unsigned int api, int code,
                           const std::string& message) {
  return Dump({{"target", target}, {"api", api}, {"code", code}, {"message", message}});
}

void WriteResult(char* result, std::size_t size, const std::string& text) {
  // The size test also protects the subtraction below, which would wrap round at 0. One byte is
  // kept for the terminator: with a size of 8, "released" arrives as "release".
  if (result == nullptr || size == 0) return;
  const std::size_t count = std::min(text.size(), size - 1);
  std::memcpy(result, text.data(), count);
  result[count] = '\0';
}

// `text` repeated and cut to exactly `length` characters.
std::string Repeat(const std::string& text, std::size_t length) {
  // Each append takes at most what is still missing: "abc" at length 7 gives "abcabca". An empty
  // `text` with a length above 0 would loop for ever, so the caller has to rule it out, as
  // RaiseEvent does.
  std::string out;
  out.reserve(length);
  while (out.size() < length) out.append(text, 0, length - out.size());
  return out;
}

nlohmann::json DescriptionJson(const CaptureDescription& description) {
  nlohmann::json out = {{"source", description.source},
                        {"width", description.width},
                        {"height", description.height}};
  // The pattern is drawn, not read from a screen, so it has no backend, display, monitor or area
  // to report.
  if (description.source == "pattern") return out;
  if (description.source == "window") {
    out["window"] = description.window_id;
    out["window_title"] = description.window_title;
  }
  const CaptureArea& area = description.area;
  out["backend"] = description.backend;
  out["display"] = description.display;
  out["monitor"] = description.monitor;
  if (!description.monitor_name.empty()) out["monitor_name"] = description.monitor_name;
  // x, y, width, height: the order in which StartCapture reads its region parameter.
  out["area"] = {area.x, area.y, area.width, area.height};
  out["cursor"] = description.cursor;
  return out;
}

}  // namespace

// The capturer's callbacks hold `this` and run while a capture is going on, which is why the
// destructor stops the capturer before anything else. A null log path is kept as an empty text,
// since a std::string cannot be built from null.
EngineCore::EngineCore(IVexaRtcEngine* engine, EngineType type, const char* log_path)
    : type_(type),
      log_path_(log_path != nullptr ? log_path : ""),
      channel_(this),
      device_manager_(this),
      raw_data_target_(this),
      raw_data_(engine, &raw_data_target_),
      capturer_(CaptureCallbacks{
          [this](const VexaVideoFrame& frame, bool unchanged) { OnCapturedFrame(frame, unchanged); },
          [this](uint64_t frames) { PostCaptureStopped(frames, "completed"); },
          [this](const std::string& message, uint64_t frames) { CaptureFailed(message, frames); },
          [this](const std::string& message, uint64_t frames) {
            // A closed window is an ordinary end: it is logged as information and raises no
            // onError, unlike CaptureFailed. The message travels in the stopped event instead.
            VEXA_LOG_INFO("talvor::vexa::rtc::EngineCore::CaptureEnded", "screen capture ended: {}",
                          message.c_str());
            PostCaptureStopped(frames, kCaptureStopReasonWindowClosed, message);
          },
          [this](const CaptureDescription& now) {
            VEXA_LOG_INFO("talvor::vexa::rtc::EngineCore::CaptureResized", "{}",
                          Dump(DescriptionJson(now)).c_str());
            // The data has the shape of the started event's, but without fps, frames and fallback,
            // which StartCapture adds itself.
            Raise(EventRoute::kEngine, kEventScreenCaptureResized, Dump(DescriptionJson(now)),
                  /*may_wait=*/false);
          },
          [this](const std::string& message) { CaptureWarning(message, /*may_wait=*/false); }}) {}

EngineCore::~EngineCore() {
  // The capture thread posts events and feeds the channel: it ends first.
  capturer_.Stop();
  // The same two steps as in LeaveChannel: the transport is taken out under channel_mutex_, and
  // stopped only after that mutex is free again. Stop waits for the transport's threads, and one
  // of them may be in OnTransportEnded waiting for channel_mutex_; holding it here would deadlock.
  std::lock_guard<std::mutex> control(channel_control_mutex_);
  std::unique_ptr<ChannelTransport> transport;
  {
    std::lock_guard<std::mutex> lock(channel_mutex_);
    transport = std::move(transport_);
  }
  StopTransports(std::move(transport));
}

void EngineCore::OnCapturedFrame(const VexaVideoFrame& frame, bool unchanged) {
  // The parent's frame channel gets every frame, repeated pictures too: it
  // keeps its rate on a still screen.
  raw_data_.observer_manager.DeliverFrame(frame);
  // Held during the call into the transport, not just while the pointer is read. Once
  // StopTransports has cleared the pointer under this mutex, no frame call is still under way and
  // the transport may be destroyed. It also means that a transport slow in OnFrame holds up joins
  // and leaves.
  std::lock_guard<std::mutex> lock(frame_mutex_);
  if (frame_transport_ == nullptr) return;
  if (unchanged) {
    frame_transport_->OnUnchangedFrame(frame);
  } else {
    frame_transport_->OnFrame(frame);
  }
}

// Stops `transport` (may be null) and those that ended by themselves, and destroys them all.
// Callers hold channel_control_mutex_ but not channel_mutex_, which is taken here and may be
// wanted by a transport's thread during Stop.
void EngineCore::StopTransports(std::unique_ptr<ChannelTransport> transport) {
  std::vector<std::unique_ptr<ChannelTransport>> ended;
  {
    // The list is swapped out so that the Stop calls run without the mutex.
    std::lock_guard<std::mutex> lock(channel_mutex_);
    ended.swap(ended_transports_);
  }
  {
    // Frames are cut off before any Stop, so the capture thread cannot call a transport that is
    // being stopped or destroyed.
    std::lock_guard<std::mutex> lock(frame_mutex_);
    frame_transport_ = nullptr;
  }
  if (transport) transport->Stop();
  // A transport that ended by itself is stopped too, because Stop is what waits for its threads;
  // the objects go when `ended` leaves scope.
  for (auto& one : ended) one->Stop();
}

void EngineCore::RaiseChannelEvent(const char* name, std::string data) {
  // May run on a transport's thread while StopTransports waits for that thread, so it does not ask
  // to wait for the event queue.
  Raise(EventRoute::kChannel, name, std::move(data), /*may_wait=*/false);
}

// Runs on the transport's own thread, or inside Start while JoinChannel holds
// channel_control_mutex_. It must therefore not take that mutex, and may only move the transport
// aside, not destroy it.
void EngineCore::OnTransportEnded(ChannelTransport* transport) {
  std::lock_guard<std::mutex> lock(channel_mutex_);
  if (transport_.get() != transport) return;  // already taken by a leave
  {
    // The one place where both mutexes are held: channel_mutex_ first, then frame_mutex_. Code
    // that needs both has to keep this order.
    std::lock_guard<std::mutex> frame_lock(frame_mutex_);
    if (frame_transport_ == transport) frame_transport_ = nullptr;
  }
  // The next join, leave or destructor stops and destroys it through StopTransports. Clearing the
  // channel state here lets a new join through without a leave before it.
  ended_transports_.push_back(std::move(transport_));
  in_channel_ = false;
  channel_name_.clear();
  uid_ = 0;
}

// Handles one API call from start to end: Execute does the work and raises its own events, then
// comes an error event if it failed, then the echo, and last the result text is written to the
// caller's memory. A handler thus sees the call's direct events ahead of its echo.
int EngineCore::Call(ApiTarget target, unsigned int api, const char* params,
                     const ApiBuffer& buffer, char* result, std::size_t result_size) {
  if (params == nullptr) params = "";
  const Outcome outcome = Execute(target, api, params);
  // An unsupported call raises no error event; its code still shows in the echo and in the return
  // value.
  if (outcome.code != kVexaResultOk && outcome.code != kVexaResultUnsupported) {
    Raise(RouteOf(target), kEventError,
          ErrorEventData(TargetName(target), api, outcome.code, outcome.text), /*may_wait=*/true);
  }

  // The echo repeats the call as it was understood: target, identifier, parameter mode, result
  // code and parameters, with a join's secrets taken out by WithoutJoinSecrets.
  PendingEvent echo;
  echo.route = RouteOf(target);
  echo.name = kEventApiCall;
  echo.data = std::string("target=") + TargetName(target) + " api=" + std::to_string(api) +
              " mode=" + JsonParameterModeName(GetJsonParameterMode()) +
              " result=" + std::to_string(outcome.code) + " params=" +
              (target == ApiTarget::kEngine && api == static_cast<unsigned int>(ApiTypeEngine::kJoinChannel)
                   ? WithoutJoinSecrets(params)
                   : std::string(params));
  if (buffer.kind != ApiBuffer::Kind::kNone) {
    echo.with_buffer = true;
    // A null buffer is marked as such, so that the event can tell it from a buffer of length 0.
    echo.null_buffer = buffer.data == nullptr;
    if (buffer.kind == ApiBuffer::Kind::kWithLength) {
      // The length is reported as given even when the pointer is null; no bytes are copied in that
      // case.
      echo.length = buffer.length;
    } else {
      // This kind of call carries no length, so a fixed number of bytes is read: the caller's
      // buffer must hold at least kBufferCallEchoBytes.
      echo.length = buffer.data == nullptr ? 0 : kBufferCallEchoBytes;
    }
    if (buffer.data != nullptr) {
      const auto* bytes = static_cast<const uint8_t*>(buffer.data);
      // Copied because the event is delivered from a queue, when the caller's memory may already
      // be gone.
      echo.buffer.assign(bytes, bytes + echo.length);
    }
  }
  Post(std::move(echo), /*may_wait=*/true);

  WriteResult(result, result_size, outcome.text);
  // Comes after the echo was posted, so that the echo of the release is still delivered before the
  // events stop.
  if (target == ApiTarget::kEngine && api == static_cast<unsigned int>(ApiTypeEngine::kRelease)) {
    events_.StopAfterDelivery();
  }
  return outcome.code;
}

// The identifiers are one set of numbers for all targets, so each case checks whether its target
// may use it. A case that does not apply breaks out to the unsupported result: kStartScreenCapture
// on the channel target ends there, while kRaiseEvent, kEcho and kQueryState work on every target.
EngineCore::Outcome EngineCore::Execute(ApiTarget target, unsigned int api, const char* params) {
  const bool engine = target == ApiTarget::kEngine;
  const bool channel_calls = engine || target == ApiTarget::kChannel;
  switch (api) {
    case static_cast<unsigned int>(ApiTypeEngine::kRelease):
      if (engine) return Release();
      break;
    case static_cast<unsigned int>(ApiTypeEngine::kJoinChannel):
      if (channel_calls) return JoinChannel(params);
      break;
    case static_cast<unsigned int>(ApiTypeEngine::kLeaveChannel):
      if (channel_calls) return LeaveChannel();
      break;
    case static_cast<unsigned int>(ApiTypeEngine::kStartScreenCapture):
      if (engine) return StartCapture(params);
      break;
    case static_cast<unsigned int>(ApiTypeEngine::kStopScreenCapture):
      if (engine) return StopCapture();
      break;
    case static_cast<unsigned int>(ApiTypeEngine::kRaiseEvent):
      return RaiseEvent(target, params);
    case static_cast<unsigned int>(ApiTypeEngine::kEcho):
      return {kVexaResultOk, "echo"};
    case static_cast<unsigned int>(ApiTypeEngine::kQueryState):
      return QueryState(target);
    default:
      break;
  }
  return {kVexaResultUnsupported,
          "unsupported api " + std::to_string(api) + " on " + TargetName(target)};
}

EngineCore::Outcome EngineCore::Release() {
  {
    // Held only for the capture part, which comes first so that no frames are produced while the
    // channel is being left.
    std::lock_guard<std::mutex> lock(capture_control_mutex_);
    const ScreenCapturer::StopResult stopped = capturer_.Stop();
    if (stopped.was_running) PostCaptureStopped(stopped.frames, "released");
  }
  // The outcome is dropped: releasing an engine that is in no channel is no error.
  LeaveChannel();
  // The event thread stops in Call, once the echo is queued.
  return {kVexaResultOk, "released"};
}

// Checks all parameters before any state is touched, then replaces the transport. Success means
// that the join has begun; with a media server, whether it worked is told later by events.
EngineCore::Outcome EngineCore::JoinChannel(const char* params) {
  ApiParams values;
  std::string error;
  ChannelJoin join;
  int64_t uid = 0;
  // The parser fills 64-bit integers, so the defaults of ChannelJoin (2000 kbps, 30 pictures a
  // second) are carried over and the range-checked values are narrowed back below.
  int64_t bitrate_kbps = join.bitrate_kbps;
  int64_t max_fps = join.max_fps;
  std::string ice_transport = "all";
  // The order of the names is the order of values in the array form, so a new parameter belongs at
  // the end; kJoinSecretPlaces counts on it too. The checks stop at the first failure, whose
  // reason is left in `error`.
  if (!values.Parse(params, GetJsonParameterMode(),
                    {"channel", "uid", "server", "token", "bitrate_kbps", "max_fps", "content", "room_pin",
                     "admin_key", "relays", "ice_servers", "ice_transport", "ice_credentials_file"},
                    &error) ||
      !values.GetText("channel", &join.channel, &error) ||
      !values.GetInt("uid", 0, UINT32_MAX, &uid, &error) ||
      !values.GetText("server", &join.server, &error) ||
      !values.GetText("token", &join.token, &error) ||
      !values.GetInt("bitrate_kbps", kMinBitrateKbps, kMaxBitrateKbps, &bitrate_kbps, &error) ||
      !values.GetInt("max_fps", 1, kMaxSendFps, &max_fps, &error) ||
      !values.GetText("content", &join.content, &error) ||
      !values.GetText("room_pin", &join.room_pin, &error) ||
      !values.GetText("admin_key", &join.admin_key, &error) ||
      !values.GetTextArray("relays", kMaxRelays, &join.relays, &error) ||
      !values.GetText("ice_transport", &ice_transport, &error) ||
      !values.GetText("ice_credentials_file", &join.ice_credentials_file, &error) ||
      !webrtc::ParseIceTransport(ice_transport, &join.ice_transport, &error) ||
      (values.Find("ice_servers") != nullptr &&
       !webrtc::IceServersFromJson(*values.Find("ice_servers"), &join.ice_servers, &error))) {
    return {kVexaResultInvalidParams, "invalid parameters: " + error};
  }
  if (join.content != "detail" && join.content != "motion") {
    return {kVexaResultInvalidParams, "invalid parameters: content must be detail or motion"};
  }
  if (!join.relays.empty() && join.server.empty()) {
    return {kVexaResultInvalidParams, "invalid parameters: relays need a server"};
  }
  join.bitrate_kbps = static_cast<int>(bitrate_kbps);
  join.max_fps = static_cast<int>(max_fps);
  if (join.channel.empty() || join.channel.size() > 1024) {
    return {kVexaResultInvalidParams, "invalid parameters: channel must have 1 to 1024 characters"};
  }
  join.uid = static_cast<uint32_t>(uid);
  // Held to the end, so joins and leaves run one after another. channel_mutex_ is taken only for
  // short reads and writes of the state, because the transport's callbacks need it.
  std::lock_guard<std::mutex> control(channel_control_mutex_);
  {
    std::lock_guard<std::mutex> lock(channel_mutex_);
    if (in_channel_) return {kVexaResultWrongState, "already in channel " + channel_name_};
  }
  StopTransports(nullptr);  // those that ended by themselves
  std::unique_ptr<ChannelTransport> transport;
  if (join.server.empty()) {
    transport = MakeStandInTransport(join, this);
  } else {
    transport = MakeWebRtcTransport(join, this, &error);
    // No channel state has been set yet, so a failure here leaves the engine outside any channel
    // and free to try again.
    if (!transport) return {kVexaResultWrongState, "cannot join through a media server: " + error};
  }
  // Kept because `transport` is null after the move below, while the frame path and Start still
  // need the object.
  ChannelTransport* started = transport.get();
  {
    // Set before Start: OnTransportEnded compares its argument with transport_, and would ignore a
    // transport that failed at once if it were not stored yet.
    std::lock_guard<std::mutex> lock(channel_mutex_);
    in_channel_ = true;
    channel_name_ = join.channel;
    uid_ = join.uid;
    transport_ = std::move(transport);
  }
  {
    // From here a running capture feeds the transport, possibly before Start has been called.
    std::lock_guard<std::mutex> lock(frame_mutex_);
    frame_transport_ = started;
  }
  // A transport that fails at once may end (and be moved aside) during
  // Start; the control mutex keeps it alive until the next join or leave.
  started->Start();
  if (join.server.empty()) {
    return {kVexaResultOk, "joined channel " + join.channel + " as uid " + std::to_string(uid)};
  }
  return {kVexaResultOk, "joining channel " + join.channel + " as uid " + std::to_string(uid) +
                             " through " + join.server};
}

// Also cleans up when the engine is in no channel: transports that ended by themselves are stopped
// and destroyed before the wrong-state result is returned.
EngineCore::Outcome EngineCore::LeaveChannel() {
  std::lock_guard<std::mutex> control(channel_control_mutex_);
  std::string name;
  std::unique_ptr<ChannelTransport> transport;
  bool was_in = false;
  {
    std::lock_guard<std::mutex> lock(channel_mutex_);
    was_in = in_channel_;
    // Cleared before the transport is stopped, so an OnTransportEnded that arrives meanwhile finds
    // transport_ empty and changes nothing.
    in_channel_ = false;
    name = std::move(channel_name_);
    // A moved-from string may hold anything, and QueryState reports this one.
    channel_name_.clear();
    uid_ = 0;
    transport = std::move(transport_);
  }
  // The transport's own last events (the state change) come first.
  StopTransports(std::move(transport));
  if (!was_in) return {kVexaResultWrongState, "not in a channel"};
  Raise(EventRoute::kChannel, kEventLeaveChannel, Dump({{"channel", name}}), /*may_wait=*/false);
  return {kVexaResultOk, "left channel " + name};
}

// Goes from parameters to a request, from the request to an opened source, and only then touches
// the running capture. An invalid parameter or a source that cannot be opened therefore leaves the
// current capture going.
EngineCore::Outcome EngineCore::StartCapture(const char* params) {
  ApiParams values;
  std::string error;
  std::string source_name = "pattern";
  int64_t width = -1;  // -1: the source's default
  int64_t height = -1;
  int64_t fps = 30;
  int64_t frames = 0;
  std::string picture = "ramp";  // what the pattern source draws
  int64_t monitor = -1;
  std::vector<int64_t> region;
  ScreenRequest request;
  if (!values.Parse(params, GetJsonParameterMode(),
                    {"width", "height", "fps", "frames", "source", "display", "monitor", "region",
                     "cursor", "pattern", "window"},
                    &error) ||
      !values.GetText("source", &source_name, &error) ||
      !values.GetText("pattern", &picture, &error) ||
      !values.GetInt("width", 0, 8192, &width, &error) ||
      !values.GetInt("height", 0, 8192, &height, &error) ||
      !values.GetInt("fps", 0, 1000, &fps, &error) ||
      !values.GetInt("frames", 0, UINT32_MAX, &frames, &error) ||
      !values.GetText("display", &request.display, &error) ||
      !values.GetInt("monitor", -1, 1024, &monitor, &error) ||
      !values.GetIntArray("region", 4, INT32_MIN, INT32_MAX, &region, &error) ||
      !values.GetBool("cursor", &request.cursor, &error) ||
      !values.GetText("window", &request.window, &error)) {
    return {kVexaResultInvalidParams, "invalid parameters: " + error};
  }
  if (!request.window.empty()) {
    // A window is a screen source of its own; it never falls back to the
    // pattern: a window that cannot be found is an error, not a black share.
    if (values.Has("source") && source_name == "pattern") {
      // source_name starts as "pattern", so its value alone does not show whether the caller wrote
      // it; Has tells the two apart, and a window without a source is accepted.
      return {kVexaResultInvalidParams,
              "invalid parameters: a window is captured from the screen, not the pattern"};
    }
    if (monitor >= 0) {
      return {kVexaResultInvalidParams, "invalid parameters: a window and a monitor exclude each other"};
    }
    // Replaces "auto" as well, which is what rules out the fallback.
    source_name = "screen";
  }
  if (source_name != "pattern" && source_name != "screen" && source_name != "auto") {
    return {kVexaResultInvalidParams, "invalid parameters: source must be pattern, screen or auto"};
  }
  // An absent size is -1 and passes, but a written 0 is refused here. With "auto" the same 0 is
  // let through and becomes the default size if the pattern is used.
  if (source_name == "pattern" && ((width >= 0 && width < pattern::kMinWidth) ||
                                   (height >= 0 && height < 2))) {
    return {kVexaResultInvalidParams, "invalid parameters: the pattern's width must be from " +
                                          std::to_string(pattern::kMinWidth) +
                                          " and its height from 2"};
  }
  // Only sizes above 0 are tested, as 0 and -1 mean that no size was chosen.
  if ((width > 0 && width % 2 != 0) || (height > 0 && height % 2 != 0)) {
    return {kVexaResultInvalidParams, "invalid parameters: width and height must be even"};
  }
  if (picture != "ramp" && picture != "blocks" && picture != "text") {
    return {kVexaResultInvalidParams, "invalid parameters: pattern must be ramp, blocks or text"};
  }
  // Blocks and text carry the frame number as a barcode.
  const bool barcoded = picture != "ramp";
  // "auto" is let through: the picture then matters only if no screen can be opened.
  if (barcoded && source_name == "screen") {
    return {kVexaResultInvalidParams,
            "invalid parameters: the " + picture + " pattern is a picture of the pattern source"};
  }
  // Must come before capturer_.Stop below, which would otherwise be called by the very thread it
  // is to end.
  if (capturer_.OnCaptureThread()) {
    return {kVexaResultWrongState, "the screen capture cannot be restarted from its own thread"};
  }
  request.monitor = static_cast<int>(monitor);
  request.has_region = !region.empty();
  // Indexing up to 3 relies on GetIntArray having filled four numbers when the region is not
  // empty.
  if (request.has_region) {
    request.region = {static_cast<int>(region[0]), static_cast<int>(region[1]),
                      static_cast<int>(region[2]), static_cast<int>(region[3])};
  }
  // Screen sizes: 0 or absent is the area's own; the pattern has no area.
  request.width = width > 0 ? static_cast<int>(width) : 0;
  request.height = height > 0 ? static_cast<int>(height) : 0;

  std::unique_ptr<CaptureSource> source;
  std::string fallback;  // why "auto" runs the pattern
  if (source_name != "pattern") {
    OpenError open_error;
    source = OpenScreenSource(request, &open_error);
    if (source == nullptr) {
      // A request that is itself wrong is an error even for "auto"; only a screen that is
      // unavailable leads to the pattern. The reason is kept in `fallback` and reported with the
      // started event.
      const bool invalid = open_error.failure == OpenFailure::kInvalidRequest;
      if (invalid || source_name == "screen") {
        VEXA_LOG_ERROR("talvor::vexa::rtc::EngineCore::StartCapture", "screen capture: {}",
                       open_error.message.c_str());
        return {invalid ? kVexaResultInvalidParams : kVexaResultCaptureFailed,
                (invalid ? "invalid parameters: " : "screen capture unavailable: ") +
                    open_error.message};
      }
      fallback = open_error.message;
    }
  }
  if (source == nullptr) {
    // The pattern's own defaults; "auto" falling back passes 0 on as them.
    const int64_t pattern_width = width > 0 ? width : 1280;
    const int64_t pattern_height = height > 0 ? height : 720;
    // Repeats the earlier size check for "auto", which that check does not cover: a width below
    // kMinWidth may suit a screen but not the pattern.
    if (pattern_width < pattern::kMinWidth || pattern_height < 2) {
      return {kVexaResultInvalidParams,
              "invalid parameters: the pattern needs a width from " +
                  std::to_string(pattern::kMinWidth) + " and a height from 2"};
    }
    if (barcoded && (pattern_width < pattern::kBlockMinWidth ||
                     pattern_height < pattern::kBlockMinHeight)) {
      return {kVexaResultInvalidParams, "invalid parameters: the " + picture + " pattern needs at least " +
                                            std::to_string(pattern::kBlockMinWidth) + "x" +
                                            std::to_string(pattern::kBlockMinHeight)};
    }
    // The name was checked above, so whatever is neither "blocks" nor "text" is "ramp".
    const PatternSource::Picture drawn = picture == "blocks" ? PatternSource::Picture::kBlocks
                                         : picture == "text" ? PatternSource::Picture::kText
                                                             : PatternSource::Picture::kRamp;
    source = std::make_unique<PatternSource>(static_cast<int>(pattern_width),
                                             static_cast<int>(pattern_height), drawn);
  }
  // Raised before the capture mutex is taken, so waiting for the event queue is allowed here.
  for (const std::string& warning : source->TakeWarnings()) {
    CaptureWarning(warning, /*may_wait=*/true);
  }
  // Read now because the source is moved into the capturer below, and the result text still needs
  // its size and area.
  const CaptureDescription description = source->Describe();
  nlohmann::json started = DescriptionJson(description);
  started["fps"] = fps;
  started["frames"] = frames;
  if (!fallback.empty()) started["fallback"] = "no screen: " + fallback;
  VEXA_LOG_DEBUG("talvor::vexa::rtc::EngineCore::StartCapture", "capture started {}",
                Dump(started).c_str());

  CaptureSettings settings;
  settings.fps = static_cast<int>(fps);
  settings.frames = static_cast<uint32_t>(frames);
  {
    // Stop, the two events and Start form one step, so two callers cannot mix theirs. The order
    // seen by a handler is stopped with reason "restarted", then started, then whatever the new
    // run raises.
    std::lock_guard<std::mutex> lock(capture_control_mutex_);
    const ScreenCapturer::StopResult stopped = capturer_.Stop();
    if (stopped.was_running) PostCaptureStopped(stopped.frames, "restarted");
    // Queued before the thread starts, so that it precedes the run's own
    // completion event.
    Raise(EventRoute::kEngine, kEventScreenCaptureStarted, Dump(started), /*may_wait=*/false);
    ScreenCapturer::StopResult unused;
    if (!capturer_.Start(settings, std::move(source), &unused)) {
      return {kVexaResultWrongState, "the screen capture could not be started"};
    }
  }
  std::string text = "screen capture started " + std::to_string(description.width) + "x" +
                     std::to_string(description.height) + " at " + std::to_string(fps) + " fps";
  if (description.source != "pattern") {
    text += " from " + description.source + " " + AreaText(description.area);
  }
  return {kVexaResultOk, std::move(text)};
}

// Failures and warnings share this event, filed under kStartScreenCapture even when they arise
// long after that call returned. Only the stopped event that follows a failure tells the two
// apart.
void EngineCore::RaiseCaptureError(const std::string& message, bool may_wait) {
  Raise(EventRoute::kEngine, kEventError,
        ErrorEventData(kTargetEngine, static_cast<unsigned int>(ApiTypeEngine::kStartScreenCapture),
                       kVexaResultCaptureFailed, message),
        may_wait);
}

void EngineCore::CaptureWarning(const std::string& message, bool may_wait) {
  VEXA_LOG_ERROR("talvor::vexa::rtc::EngineCore::CaptureWarning", "screen capture: {}",
                 message.c_str());
  RaiseCaptureError(message, may_wait);
}

void EngineCore::CaptureFailed(const std::string& message, uint64_t frames) {
  // On the capture thread, as its last act.
  VEXA_LOG_ERROR("talvor::vexa::rtc::EngineCore::CaptureFailed", "screen capture ended: {}",
                 message.c_str());
  // The error goes first, so a handler knows the cause when the stopped event arrives.
  RaiseCaptureError(message, /*may_wait=*/false);
  PostCaptureStopped(frames, "error");
}

EngineCore::Outcome EngineCore::StopCapture() {
  std::lock_guard<std::mutex> lock(capture_control_mutex_);
  const ScreenCapturer::StopResult stopped = capturer_.Stop();
  // Stopping twice is no error and raises no second stopped event.
  if (!stopped.was_running) return {kVexaResultOk, "screen capture was not running"};
  PostCaptureStopped(stopped.frames, "stopped");
  return {kVexaResultOk, "screen capture stopped after " + std::to_string(stopped.frames) + " frames"};
}

EngineCore::Outcome EngineCore::RaiseEvent(ApiTarget target, const char* params) {
  ApiParams values;
  std::string error;
  std::string name = kDefaultTestEventName;
  std::string data;
  std::string handler = target == ApiTarget::kChannel ? kTargetChannel : kTargetEngine;
  int64_t buffer_length = 0;
  int64_t seed = 0;
  bool null_buffer = false;
  // -1 means no length was given and the text is used as it is; 0 is a real length and makes the
  // text empty.
  int64_t name_length = -1;
  int64_t data_length = -1;
  int64_t count = 1;
  if (!values.Parse(params, GetJsonParameterMode(),
                    {"event", "data", "handler", "buffer_length", "buffer_seed", "null_buffer",
                     "event_length", "data_length", "count"},
                    &error) ||
      !values.GetText("event", &name, &error) || !values.GetText("data", &data, &error) ||
      !values.GetText("handler", &handler, &error) ||
      !values.GetInt("buffer_length", 0, 1024 * 1024, &buffer_length, &error) ||
      !values.GetInt("buffer_seed", 0, 255, &seed, &error) ||
      !values.GetBool("null_buffer", &null_buffer, &error) ||
      !values.GetInt("event_length", 0, 65536, &name_length, &error) ||
      !values.GetInt("data_length", 0, 65536, &data_length, &error) ||
      !values.GetInt("count", 1, 100000, &count, &error)) {
    return {kVexaResultInvalidParams, "invalid parameters: " + error};
  }
  if (handler != kTargetEngine && handler != kTargetChannel) {
    return {kVexaResultInvalidParams, "invalid parameters: handler must be engine or channel"};
  }
  // Checked ahead of Repeat, which would not end on an empty text.
  if ((name_length > 0 && name.empty()) || (data_length > 0 && data.empty())) {
    return {kVexaResultInvalidParams,
            "invalid parameters: a text to repeat must not be empty"};
  }
  if (name_length >= 0) name = Repeat(name, static_cast<std::size_t>(name_length));
  if (data_length >= 0) data = Repeat(data, static_cast<std::size_t>(data_length));
  const bool with_buffer = values.Has("buffer_length");
  const std::size_t buffer_bytes = with_buffer && !null_buffer ? static_cast<std::size_t>(buffer_length) : 0;
  // 64 events with 1 MiB buffers and any name at all come to more than 64 MiB and are refused; 63
  // with short texts pass.
  if (static_cast<std::size_t>(count) * (name.size() + data.size() + buffer_bytes) > kMaxRaisedBytes) {
    return {kVexaResultInvalidParams, "invalid parameters: the events would exceed 64 MiB"};
  }

  PendingEvent event;
  event.route = handler == kTargetChannel ? EventRoute::kChannel : EventRoute::kEngine;
  event.name = name;
  event.data = std::move(data);
  event.with_buffer = with_buffer;
  event.null_buffer = null_buffer;
  // Set from the parameter and not from the buffer, so a null buffer can be announced with a
  // length above 0.
  event.length = static_cast<unsigned int>(buffer_length);
  event.buffer.resize(buffer_bytes);
  for (std::size_t i = 0; i < buffer_bytes; ++i) {
    // The cast keeps the low 8 bits, so the pattern wraps: seed 250 gives 250 to 255, then 0, 1
    // and so on.
    event.buffer[i] = static_cast<uint8_t>(static_cast<std::size_t>(seed) + i);
  }
  // Starts at 1 because the last event is moved instead of copied: a count of 3 makes two copies
  // and one move.
  for (int64_t i = 1; i < count; ++i) Post(event, /*may_wait=*/true);
  Post(std::move(event), /*may_wait=*/true);
  return {kVexaResultOk, "raised " + std::to_string(count) + " event(s) on the " + handler +
                             " handler: " + name};
}

EngineCore::Outcome EngineCore::QueryState(ApiTarget target) {
  nlohmann::json state = {{"mode", JsonParameterModeName(GetJsonParameterMode())},
                          {"engine_type", static_cast<int>(type_)},
                          {"capturing", capturer_.running()},
                          {"frames_captured", capturer_.frames_captured()}};
  // The capture figures are read one by one while frames may be arriving, so they need not belong
  // to the same moment; the three channel values below are read under one lock and do.
  const GrabCounts grabs = capturer_.grab_counts();
  state["grabs"] = {{"full", grabs.full}, {"partial", grabs.partial}, {"unchanged", grabs.unchanged}};
  {
    std::lock_guard<std::mutex> lock(channel_mutex_);
    state["in_channel"] = in_channel_;
    state["channel"] = channel_name_;
    state["uid"] = uid_;
  }
  std::string text = Dump(state);
  // The event carries the whole text, while the same text in the call's result may be cut to the
  // caller's buffer.
  Raise(RouteOf(target), kEventState, text, /*may_wait=*/true);
  return {kVexaResultOk, std::move(text)};
}

void EngineCore::Raise(EventRoute route, const char* name, std::string data, bool may_wait) {
  PendingEvent event;
  event.route = route;
  event.name = name;
  event.data = std::move(data);
  Post(std::move(event), may_wait);
}

void EngineCore::Post(PendingEvent event, bool may_wait) {
  // The capture thread does not wait, whatever the caller asked: it has frames to deliver, and
  // StartCapture, StopCapture and Release hold capture_control_mutex_ while they stop it.
  events_.Post(std::move(event), may_wait && !capturer_.OnCaptureThread());
}

// Raised once for a run that ends, with the reason: "completed", "stopped", "restarted",
// "released", "error" or a closed window. The event is not waited for, because the callers hold
// the mutex or are the capture thread.
void EngineCore::PostCaptureStopped(uint64_t frames, const char* reason,
                                    const std::string& message) {
  // Called with capture_control_mutex_ held or on the capture thread.
  nlohmann::json data = {{"frames", frames}, {"reason", reason}};
  if (!message.empty()) data["message"] = message;
  Raise(EventRoute::kEngine, kEventScreenCaptureStopped, Dump(data), /*may_wait=*/false);
}

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor
