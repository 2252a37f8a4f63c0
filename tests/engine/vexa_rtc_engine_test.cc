// API calls on every target of the engine: echo events, identifiers,
// parameter modes, malformed parameters, result area and event delivery.
#include "talvor_rtc_wrapper/vexa_rtc_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine_test_support.h"

namespace talvor {
namespace vexa {
namespace test {
namespace {

using namespace ::talvor::vexa::rtc;

// Builds the exact text expected in the data of a kEventApiCall event. Tests compare it whole, so
// field order and spacing matter: target "engine", api 2, mode "none", result 0 and params "x"
// give "target=engine api=2 mode=none result=0 params=x".
std::string Echo(const char* target, unsigned api, const char* mode, int result,
                 const std::string& params) {
  // The first literal is wrapped in std::string because two plain char pointers cannot be added;
  // from there on each + appends.
  return std::string("target=") + target + " api=" + std::to_string(api) + " mode=" + mode +
         " result=" + std::to_string(result) + " params=" + params;
}

// Gives each test a fresh engine with separate recorders for the engine handler and the channel
// handler, so a test can tell which of the two received an event. Events arrive on another thread,
// so tests wait for them by name before they look at them.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The parameter mode is set by a free function and belongs to no engine object, so a mode
    // chosen by one test would carry over into the next. It is reset here and again in TearDown.
    SetJsonParameterMode(JsonParameterMode::kNone);
    engine_ = std::make_unique<VexaRtcEngine>(nullptr, EngineType::kScreenShare, nullptr);
    // A failed ASSERT in SetUp makes gtest skip the test body, so no test runs with a handler that
    // was not installed.
    ASSERT_EQ(engine_->SetEventHandler(&engine_events_), 0);
    ASSERT_EQ(engine_->channel()->SetEventHandler(&channel_events_), 0);
  }
  void TearDown() override {
    // The engine must go before the recorders it points to. Members are destroyed in reverse order
    // of declaration, so without this reset engine_, declared first, would outlive both handlers.
    engine_.reset();
    SetJsonParameterMode(JsonParameterMode::kNone);
  }

  // Leaves the result text in result_, which the next call reuses, so a test must check the text
  // before it calls again.
  int Call(ApiTypeEngine api, const std::string& params) {
    return engine_->CallApi(api, params.c_str(), result_);
  }

  std::unique_ptr<VexaRtcEngine> engine_;
  RecordingHandler engine_events_;
  RecordingHandler channel_events_;
  // Starts zeroed, so it reads as an empty string until a call writes to it.
  char result_[kVexaResultSize] = {};
};

// Each target, each CallApi overload: one echo on the right handler, from the
// engine's event thread, with the buffer bytes the overload promises.
TEST_F(EngineTest, EveryCallOnEveryTargetIsEchoedOnItsHandler) {
  // Each target takes its own enum type in CallApi, so the targets share no common call signature.
  // The std::function hides that and lets one loop drive them all by plain number.
  struct Target {
    const char* name;
    bool on_channel_handler;
    // plain, buffer with length, buffer without length
    std::function<int(unsigned, const char*, const void*, unsigned, int, char*)> call;
  };
  VexaRtcEngine& e = *engine_;
  IVexaRtcDeviceManager* devices = e.device_manager();
  // The device manager is a delegate for audio and for video at once. Converting it to one base or
  // the other selects whose CallApi overloads are used.
  VexaDelegate<ApiTypeAudioDevice>* audio = devices;
  VexaDelegate<ApiTypeVideoDevice>* video = devices;
  VexaDelegate<ApiTypeRawData>* raw = e.raw_data()->api_target();
  // Makes the uniform call for one target. Only the type of type_tag is used, to cast the plain
  // number to that target's enum; the cast also lets numbers without an enumerator, such as 4242
  // below, reach the engine.
  auto dispatch = [](auto* target, auto type_tag) {
    using Api = decltype(type_tag);
    return [target](unsigned api, const char* params, const void* buffer, unsigned length,
                    int overload, char* result) {
      // Overload 0 drops both buffer and length and overload 2 drops the length. The const_cast is
      // needed because the overload without a length takes a non-const void*.
      if (overload == 0) return target->CallApi(static_cast<Api>(api), params, result);
      if (overload == 1) return target->CallApi(static_cast<Api>(api), params, buffer, length, result);
      return target->CallApi(static_cast<Api>(api), params, const_cast<void*>(buffer), result);
    };
  };
  // The order matters: the checks after the loop pick the engine as targets[0] and the video
  // device as targets[3].
  const Target targets[] = {
      {kTargetEngine, false, dispatch(static_cast<IVexaRtcEngine*>(&e), ApiTypeEngine{})},
      {kTargetChannel, true, dispatch(e.channel(), ApiTypeChannel{})},
      {kTargetAudioDevice, false, dispatch(audio, ApiTypeAudioDevice{})},
      {kTargetVideoDevice, false, dispatch(video, ApiTypeVideoDevice{})},
      {kTargetRawData, false, dispatch(raw, ApiTypeRawData{})},
  };
  // Must hold at least kBufferCallEchoBytes bytes, since the overload without a length is expected
  // to echo that many from here.
  std::vector<uint8_t> bytes(300);
  // Neighbouring bytes differ (1, 8, 15, ...), so a shifted or truncated copy does not compare
  // equal.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  // One number serves for all five targets, so each target's enum has to give the echo call the
  // same value as ApiTypeEngine.
  const unsigned kEcho = static_cast<unsigned>(ApiTypeEngine::kEcho);

  for (const Target& target : targets) {
    for (int overload = 0; overload < 3; ++overload) {
      SCOPED_TRACE(std::string(target.name) + " overload " + std::to_string(overload));
      RecordingHandler& on = target.on_channel_handler ? channel_events_ : engine_events_;
      RecordingHandler& off = target.on_channel_handler ? engine_events_ : channel_events_;
      on.Clear();
      off.Clear();
      // The target's name is part of the parameters, so a late echo from another target cannot
      // pass for this one.
      const std::string params = std::string("{\"from\":\"") + target.name + "\"}";
      // Length 5 is passed for each overload although 300 bytes are there; only overload 1 hands
      // it on, which shows that the engine respects the given length.
      ASSERT_EQ(target.call(kEcho, params.c_str(), bytes.data(), 5, overload, result_), 0);
      EXPECT_STREQ(result_, "echo");
      const std::vector<RecordedEvent> echoes = on.WaitForNamed(kEventApiCall);
      ASSERT_EQ(echoes.size(), 1u);
      const RecordedEvent& echo = echoes[0];
      EXPECT_EQ(echo.data, Echo(target.name, kEcho, "none", 0, params));
      // Handlers run on the engine's event thread and not inside CallApi, so a handler must not
      // count on running in the caller's thread.
      EXPECT_NE(echo.thread, std::this_thread::get_id());
      EXPECT_EQ(echo.with_buffer, overload != 0);
      // Overload 0 carries no buffer and expects 0 bytes, overload 1 expects the 5 it was told,
      // and overload 2 has no length to go by and expects the fixed kBufferCallEchoBytes.
      const std::size_t expected_bytes = overload == 1 ? 5 : overload == 2 ? kBufferCallEchoBytes : 0;
      EXPECT_EQ(echo.length, expected_bytes);
      EXPECT_EQ(echo.buffer, std::vector<uint8_t>(bytes.begin(), bytes.begin() + expected_bytes));
      EXPECT_TRUE(off.events().empty());
    }
  }

  // Unknown identifiers are echoed too, and say so in the result.
  engine_events_.Clear();
  // The text "x" is not JSON, yet the expected code is "unsupported" and not "invalid parameters".
  // No error event is expected either, unlike for rejected parameters.
  EXPECT_EQ(targets[3].call(4242, "x", nullptr, 0, 0, result_), kVexaResultUnsupported);
  EXPECT_STREQ(result_, "unsupported api 4242 on video_device");
  const auto echoes = engine_events_.WaitForNamed(kEventApiCall);
  ASSERT_EQ(echoes.size(), 1u);
  EXPECT_EQ(echoes[0].data, Echo(kTargetVideoDevice, 4242, "none", kVexaResultUnsupported, "x"));
  EXPECT_TRUE(engine_events_.Named(kEventError).empty());

  // A null buffer is passed on as null.
  engine_events_.Clear();
  // With an explicit length the handler gets that length, 9, even though the pointer is null.
  // Without one, a null buffer is reported as length 0 instead of kBufferCallEchoBytes.
  EXPECT_EQ(targets[0].call(kEcho, nullptr, nullptr, 9, 1, result_), 0);
  EXPECT_EQ(targets[0].call(kEcho, nullptr, nullptr, 0, 2, result_), 0);
  const auto nulls = engine_events_.WaitForNamed(kEventApiCall, 2);
  ASSERT_EQ(nulls.size(), 2u);
  EXPECT_TRUE(nulls[0].null_buffer && nulls[1].null_buffer);
  EXPECT_EQ(nulls[0].length, 9u);
  EXPECT_EQ(nulls[1].length, 0u);
}

// The device manager and the raw data target have no handler of their own: setting one is refused,
// and the getters must still return the engine's handler afterwards. The channel alone keeps a
// separate one.
TEST_F(EngineTest, DeviceManagerAndRawDataShareTheEngineHandler) {
  IVexaRtcDeviceManager* devices = engine_->device_manager();
  VexaDelegate<ApiTypeRawData>* raw = engine_->raw_data()->api_target();
  EXPECT_EQ(devices->SetEventHandler(&channel_events_), kVexaResultNotSupported);
  EXPECT_EQ(raw->SetEventHandler(&channel_events_), kVexaResultNotSupported);
  EXPECT_EQ(devices->GetEventHandler(), &engine_events_);
  EXPECT_EQ(raw->GetEventHandler(), &engine_events_);
  EXPECT_EQ(engine_->GetEventHandler(), &engine_events_);
  EXPECT_EQ(engine_->channel()->GetEventHandler(), &channel_events_);
  EXPECT_EQ(engine_->raw_data()->engine(), engine_.get());
  EXPECT_EQ(engine_->raw_data()->video_observer_manager(), &engine_->raw_data()->observer_manager);
  // The fixture passes a null log path, which reads back as an empty string and not as null.
  EXPECT_STREQ(engine_->log_path(), "");
  // This second engine names the fixture's engine as its parent. It is a local, so it is gone
  // before TearDown destroys the parent.
  VexaRtcEngine with_path(engine_.get(), EngineType::kPrimary, "/tmp/x.log");
  EXPECT_STREQ(with_path.log_path(), "/tmp/x.log");
  EXPECT_EQ(with_path.parent(), engine_.get());
}

// The same values in each mode; the wrong shape for the mode is rejected.
TEST_F(EngineTest, JsonModeDecidesTheParameterShape) {
  struct Case {
    JsonParameterMode mode;
    const char* params;
    int code;
  };
  // Mode kNone takes both shapes; the other two take only their own. Array values are matched by
  // position: in the last row the empty list lands in fifth place, where the rows above have the
  // number 800, and the call is rejected.
  const Case cases[] = {
      {JsonParameterMode::kNone, R"({"channel":"a","uid":5})", 0},
      {JsonParameterMode::kNone, R"(["a",5])", 0},
      {JsonParameterMode::kObject, R"({"channel":"a","uid":5})", 0},
      {JsonParameterMode::kObject, R"(["a",5])", kVexaResultInvalidParams},
      {JsonParameterMode::kArray, R"(["a",5])", 0},
      {JsonParameterMode::kArray, R"(["a",null])", 0},
      {JsonParameterMode::kArray, R"({"channel":"a","uid":5})", kVexaResultInvalidParams},
      {JsonParameterMode::kObject, R"({"channel":"a","uid":5,"bitrate_kbps":800,"max_fps":15,"content":"motion"})", 0},
      {JsonParameterMode::kArray, R"(["a",5,"","",800,15,"detail"])", 0},
      {JsonParameterMode::kObject,
       R"({"channel":"a","uid":5,"relays":[],"ice_servers":[{"urls":"stun:h"}],"ice_transport":"relay",)"
       R"("ice_credentials_file":""})",
       0},
      // The relay and ICE keys follow content, room_pin and admin_key.
      {JsonParameterMode::kArray, R"(["a",5,"","",800,15,"detail","","",[],[{"urls":"stun:h"}],"relay",""])", 0},
      {JsonParameterMode::kArray, R"(["a",5,"","",[],[{"urls":"stun:h"}],"relay",""])", kVexaResultInvalidParams},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    SetJsonParameterMode(c.mode);
    engine_events_.Clear();
    channel_events_.Clear();
    ASSERT_EQ(Call(ApiTypeEngine::kJoinChannel, c.params), c.code);
    const auto echo = engine_events_.WaitForNamed(kEventApiCall);
    ASSERT_EQ(echo.size(), 1u);
    // Here 2 is the number of kJoinChannel. The echo carries the mode's name and the parameters as
    // sent, for rejected calls too.
    EXPECT_EQ(echo[0].data, Echo(kTargetEngine, 2, JsonParameterModeName(c.mode), c.code, c.params));
    if (c.code == 0) {
      const auto joined = channel_events_.WaitForNamed(kEventJoinChannelSuccess);
      ASSERT_EQ(joined.size(), 1u);
      // A null array element counts as not given, so ["a",null] joins with uid 0, while the other
      // accepted rows join with uid 5.
      const bool has_uid = std::strstr(c.params, "null") == nullptr;
      EXPECT_EQ(joined[0].data, has_uid ? R"({"channel":"a","uid":5})" : R"({"channel":"a","uid":0})");
      // The next case can only join if this one has left. The text "ignored" is not JSON, which
      // shows that leaving does not parse its parameters.
      ASSERT_EQ(Call(ApiTypeEngine::kLeaveChannel, "ignored"), 0);
      // Waits for the echo of the leave as well; otherwise it could arrive after the next Clear
      // and be counted as the next case's echo.
      ASSERT_EQ(engine_events_.WaitForNamed(kEventApiCall, 2).size(), 2u);
    } else {
      EXPECT_EQ(engine_events_.WaitForNamed(kEventError).size(), 1u);
    }
  }
  UseJsonObject();
  EXPECT_EQ(GetJsonParameterMode(), JsonParameterMode::kObject);
  UseJsonArray();
  EXPECT_EQ(GetJsonParameterMode(), JsonParameterMode::kArray);
}

// Parameter texts come from another process: anything gives a result code
// and an error event, never a crash.
TEST_F(EngineTest, MalformedParametersAreRejectedWithAnErrorEvent) {
  struct Case {
    ApiTypeEngine api;
    std::string params;
  };
  // 400 nested arrays, properly closed, so this is well-formed JSON that must be refused all the
  // same.
  const std::string deep = std::string(400, '[') + std::string(400, ']');
  // The mode is kNone here, so rows fail by content and not by object or array shape. Many values
  // sit just outside a range: 4294967296 is 2^32, one more than a 32-bit uid can hold, and
  // 18446744073709551615 is 2^64 - 1. The last row combines values into a large total: 100 buffers
  // of 1048576 bytes are 104857600 bytes.
  const Case cases[] = {
      {ApiTypeEngine::kJoinChannel, "not json"},
      {ApiTypeEngine::kJoinChannel, "{"},
      {ApiTypeEngine::kJoinChannel, ""},  // the channel is required
      {ApiTypeEngine::kJoinChannel, R"({"channel":5})"},
      {ApiTypeEngine::kJoinChannel, R"({"channel":""})"},
      {ApiTypeEngine::kJoinChannel, R"({"channel":"a","uid":-1})"},
      {ApiTypeEngine::kJoinChannel, R"({"channel":"a","uid":4294967296})"},
      {ApiTypeEngine::kJoinChannel, R"(["a",1,2])"},
      {ApiTypeEngine::kJoinChannel, "{\"channel\":\"\xff\xfe\"}"},
      {ApiTypeEngine::kJoinChannel, deep},
      {ApiTypeEngine::kJoinChannel, "{\"channel\":\"" + std::string(100000, 'a') + "\"}"},
      {ApiTypeEngine::kJoinChannel, R"({"channel":"a","server":"http://s","relays":"http://e"})"},
      {ApiTypeEngine::kJoinChannel, R"({"channel":"a","server":"http://s","relays":[""]})"},
      {ApiTypeEngine::kJoinChannel, R"({"channel":"a","relays":["http://e"]})"},  // relays need a server
      {ApiTypeEngine::kJoinChannel, R"({"channel":"a","ice_servers":"stun:h"})"},
      {ApiTypeEngine::kJoinChannel, R"({"channel":"a","ice_servers":[{"urls":"http://h"}]})"},
      {ApiTypeEngine::kJoinChannel, R"({"channel":"a","ice_servers":[{"urls":["turn:u:p@h"]}]})"},
      {ApiTypeEngine::kJoinChannel, R"({"channel":"a","ice_servers":[{"urls":"stun:h","username":5}]})"},
      {ApiTypeEngine::kJoinChannel, R"({"channel":"a","ice_transport":"none"})"},
      {ApiTypeEngine::kJoinChannel, R"({"channel":"a","bitrate_kbps":49})"},
      {ApiTypeEngine::kJoinChannel, R"({"channel":"a","bitrate_kbps":"2000"})"},
      {ApiTypeEngine::kJoinChannel, R"({"channel":"a","max_fps":0})"},
      {ApiTypeEngine::kJoinChannel, R"({"channel":"a","max_fps":121})"},
      {ApiTypeEngine::kJoinChannel, R"({"channel":"a","content":"fast"})"},
      {ApiTypeEngine::kJoinChannel, R"({"channel":"a","content":1})"},
      {ApiTypeEngine::kStartScreenCapture, R"({"width":15})"},
      {ApiTypeEngine::kStartScreenCapture, R"({"width":17})"},
      {ApiTypeEngine::kStartScreenCapture, R"({"height":3})"},
      {ApiTypeEngine::kStartScreenCapture, R"({"width":100000})"},
      {ApiTypeEngine::kStartScreenCapture, R"({"fps":1.5})"},
      {ApiTypeEngine::kStartScreenCapture, R"({"fps":"30"})"},
      {ApiTypeEngine::kStartScreenCapture, R"({"frames":-1})"},
      {ApiTypeEngine::kStartScreenCapture, R"({"width":18446744073709551615})"},
      {ApiTypeEngine::kStartScreenCapture, R"({"pattern":"dots"})"},
      {ApiTypeEngine::kStartScreenCapture, R"({"pattern":"blocks","width":64,"height":32})"},
      {ApiTypeEngine::kStartScreenCapture, R"({"pattern":"blocks","source":"screen"})"},
      {ApiTypeEngine::kStartScreenCapture, R"({"pattern":"text","width":64,"height":32})"},
      {ApiTypeEngine::kStartScreenCapture, R"({"pattern":"text","source":"screen"})"},
      {ApiTypeEngine::kRaiseEvent, R"({"count":0})"},
      {ApiTypeEngine::kRaiseEvent, R"({"buffer_length":2000000})"},
      {ApiTypeEngine::kRaiseEvent, R"({"event":"","event_length":10})"},
      {ApiTypeEngine::kRaiseEvent, R"({"handler":"nobody"})"},
      {ApiTypeEngine::kRaiseEvent, R"({"null_buffer":1})"},
      {ApiTypeEngine::kRaiseEvent, R"({"buffer_length":1048576,"count":100})"},
  };
  for (const Case& c : cases) {
    // Cut to 80 characters because one row is over 100000 characters long.
    SCOPED_TRACE(c.params.substr(0, 80));
    engine_events_.Clear();
    EXPECT_EQ(Call(c.api, c.params), kVexaResultInvalidParams);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(std::string(result_).rfind("invalid parameters: ", 0), 0u) << result_;
    const auto errors = engine_events_.WaitForNamed(kEventError);
    ASSERT_EQ(errors.size(), 1u);
    const auto error = nlohmann::json::parse(errors[0].data);
    EXPECT_EQ(error["target"], "engine");
    EXPECT_EQ(error["api"], static_cast<unsigned>(c.api));
    EXPECT_EQ(error["code"], kVexaResultInvalidParams);
    // A rejected call raises its error event and is still echoed once.
    EXPECT_EQ(engine_events_.WaitForNamed(kEventApiCall).size(), 1u);
  }
  // The loop never clears the channel recorder, so this covers all the rows together.
  EXPECT_TRUE(channel_events_.Named(kEventJoinChannelSuccess).empty());
  // Calls without parameters never look at the text.
  EXPECT_EQ(Call(ApiTypeEngine::kEcho, "{{{ \xff"), 0);
}

// Engine and channel target act on one shared channel state: a join through one can be left
// through the other. Refused calls must leave that state alone and raise an error instead of a
// channel event.
TEST_F(EngineTest, JoinAndLeaveRaiseChannelEvents) {
  IVexaRtcChannel* channel = engine_->channel();
  ASSERT_EQ(Call(ApiTypeEngine::kJoinChannel, R"({"channel":"room","uid":7})"), 0);
  EXPECT_STREQ(result_, "joined channel room as uid 7");
  // The refused join must not replace the first channel; the state query below still has to report
  // "room" and uid 7.
  EXPECT_EQ(Call(ApiTypeEngine::kJoinChannel, R"({"channel":"other"})"), kVexaResultWrongState);
  EXPECT_STREQ(result_, "already in channel room");
  ASSERT_EQ(Call(ApiTypeEngine::kQueryState, ""), 0);
  const auto state = nlohmann::json::parse(result_);
  EXPECT_EQ(state["in_channel"], true);
  EXPECT_EQ(state["channel"], "room");
  EXPECT_EQ(state["uid"], 7);
  EXPECT_EQ(state["engine_type"], 0);
  EXPECT_EQ(channel->CallApi(ApiTypeChannel::kLeaveChannel, "", result_), 0);
  EXPECT_STREQ(result_, "left channel room");
  EXPECT_EQ(Call(ApiTypeEngine::kLeaveChannel, ""), kVexaResultWrongState);
  // Array form with the channel alone; the missing uid becomes 0 in the event.
  EXPECT_EQ(channel->CallApi(ApiTypeChannel::kJoinChannel, R"(["again"])", result_), 0);

  const auto joined = channel_events_.WaitForNamed(kEventJoinChannelSuccess, 2);
  ASSERT_EQ(joined.size(), 2u);
  EXPECT_EQ(joined[0].data, R"({"channel":"room","uid":7})");
  EXPECT_EQ(joined[1].data, R"({"channel":"again","uid":0})");
  const auto left = channel_events_.WaitForNamed(kEventLeaveChannel);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].data, R"({"channel":"room"})");
  // One error for the second join and one for the second leave, both on the engine's handler.
  EXPECT_EQ(engine_events_.WaitForNamed(kEventError, 2).size(), 2u);
  EXPECT_TRUE(engine_events_.Named(kEventJoinChannelSuccess).empty());
}

// Checks how the raise-event parameters shape the delivered event: event and data texts are
// repeated up to a requested length, and the buffer is generated from a seed.
TEST_F(EngineTest, RaiseEventDeliversNameDataAndBufferAsAsked) {
  struct Case {
    const char* params;
    bool on_channel;
    std::string name;
    std::string data;
    bool with_buffer;
    bool null_buffer;
    unsigned length;
    int seed;
  };
  std::string long_name;
  // "ab" a hundred times is 200 characters, the name expected when event "ab" is asked for with
  // event_length 200.
  for (int i = 0; i < 100; ++i) long_name += "ab";
  // Giving buffer_length, even as 0, selects the handler call with a buffer; leaving it out
  // selects the one without. With null_buffer the pointer is null but the length of 5 is still
  // reported.
  const Case cases[] = {
      {R"({"event":"e","data":"d"})", false, "e", "d", false, false, 0, 0},
      {"", false, kDefaultTestEventName, "", false, false, 0, 0},
      {R"({"handler":"channel","event":"x"})", true, "x", "", false, false, 0, 0},
      {R"({"event":"ab","event_length":200})", false, long_name, "", false, false, 0, 0},
      {R"({"data":"0123456789","data_length":2000})", false, kDefaultTestEventName,
       [] { std::string s; while (s.size() < 2000) s += "0123456789"; return s; }(), false, false, 0, 0},
      {R"({"buffer_length":2000,"buffer_seed":7})", false, kDefaultTestEventName, "", true, false, 2000, 7},
      {R"({"buffer_length":5,"null_buffer":true})", false, kDefaultTestEventName, "", true, true, 5, 0},
      {R"({"buffer_length":0})", false, kDefaultTestEventName, "", true, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    engine_events_.Clear();
    channel_events_.Clear();
    ASSERT_EQ(Call(ApiTypeEngine::kRaiseEvent, c.params), 0) << result_;
    RecordingHandler& on = c.on_channel ? channel_events_ : engine_events_;
    const auto raised = on.WaitForNamed(c.name);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].data, c.data);
    EXPECT_EQ(raised[0].with_buffer, c.with_buffer);
    EXPECT_EQ(raised[0].null_buffer, c.null_buffer);
    EXPECT_EQ(raised[0].length, c.length);
    if (c.with_buffer && !c.null_buffer) {
      ASSERT_EQ(raised[0].buffer.size(), c.length);
      for (unsigned i = 0; i < c.length; ++i) {
        // Bytes count up from the seed and wrap at 256: with seed 7, byte 0 is 7, byte 248 is 255
        // and byte 249 is 0.
        ASSERT_EQ(raised[0].buffer[i], static_cast<uint8_t>(c.seed + i)) << i;
      }
    }
  }
  // A count, and the channel target's own handler as the default.
  channel_events_.Clear();
  // The count is the ninth array value; the nulls before it leave their settings at the defaults.
  ASSERT_EQ(engine_->channel()->CallApi(ApiTypeChannel::kRaiseEvent, R"(["n","d",null,null,null,null,null,null,3])", result_), 0);
  EXPECT_EQ(channel_events_.WaitForNamed("n", 3).size(), 3u);
}

// The result text never goes past the area it is given, and ends in a zero.
TEST_F(EngineTest, ResultTextStaysWithinItsArea) {
  struct Case {
    unsigned int size;  // 0: CallApi with the full kVexaResultSize area
    std::size_t text_length;
  };
  // The 3000-character event name makes the result text too long for each area, so the text fills
  // it except for the closing zero: 7 characters in an area of 8, none in an area of 1.
  const Case cases[] = {{0, kVexaResultSize - 1}, {8, 7}, {1, 0}};
  for (const Case& c : cases) {
    // Twice the full size and filled with 'Z', so a write past the limit shows up as a changed
    // byte.
    std::vector<char> area(2 * kVexaResultSize, 'Z');
    const char* params = R"({"event":"x","event_length":3000})";
    if (c.size == 0) {
      ASSERT_EQ(engine_->CallApi(ApiTypeEngine::kRaiseEvent, params, area.data()), 0);
    } else {
      ASSERT_EQ(engine_->CallApiMaxResult(ApiTypeEngine::kRaiseEvent, params, area.data(), c.size), 0);
    }
    const std::size_t limit = c.size == 0 ? kVexaResultSize : c.size;
    EXPECT_EQ(std::strlen(area.data()), c.text_length);
    for (std::size_t i = limit; i < area.size(); ++i) ASSERT_EQ(area[i], 'Z') << i;
  }
  std::vector<char> untouched(16, 'Z');
  // With size 0 there is no room even for the closing zero, so nothing may be written, yet the
  // call succeeds. The null area further down is accepted in the same way.
  EXPECT_EQ(engine_->CallApiMaxResult(ApiTypeEngine::kEcho, "", untouched.data(), 0), 0);
  EXPECT_EQ(untouched, std::vector<char>(16, 'Z'));
  EXPECT_EQ(engine_->CallApi(ApiTypeEngine::kEcho, "", static_cast<char*>(nullptr)), 0);
}

// Release stops capture, leaves the channel and delivers every event before
// it returns; the engine keeps working afterwards.
TEST_F(EngineTest, ReleaseStopsEverythingAndDeliversPendingEvents) {
  VexaVideoFrameBufferManager buffers;
  RecordingDelegate frames;
  engine_->raw_data()->observer_manager.Attach(&buffers);
  ASSERT_EQ(buffers.EnableVideoFrameBuffer(VexaVideoFrameBuffer(VexaVideoFrameType::kI420, &frames, 0, 0), nullptr), 0);
  ASSERT_EQ(Call(ApiTypeEngine::kJoinChannel, R"({"channel":"r"})"), 0);
  // Tiny frames at 200 per second, one about every 5 ms, keep the wait for two frames short.
  ASSERT_EQ(Call(ApiTypeEngine::kStartScreenCapture, R"({"width":32,"height":2,"fps":200})"), 0);
  ASSERT_TRUE(frames.WaitForFrames(2));
  // Queues a large batch just before the release, so there are events still pending for it to
  // deliver.
  ASSERT_EQ(Call(ApiTypeEngine::kRaiseEvent, R"({"count":500})"), 0);

  ASSERT_EQ(Call(ApiTypeEngine::kRelease, ""), 0);
  EXPECT_STREQ(result_, "released");
  const std::size_t frames_at_release = frames.count();
  // No waiting: everything was delivered before Release returned.
  EXPECT_EQ(engine_events_.Named(kDefaultTestEventName).size(), 500u);
  const auto stopped = engine_events_.Named(kEventScreenCaptureStopped);
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(stopped[0].data)["reason"], "released");
  // The count in the stop event must equal what the delegate received, so no frame may arrive
  // after that event is made up.
  EXPECT_EQ(nlohmann::json::parse(stopped[0].data)["frames"], frames_at_release);
  EXPECT_EQ(channel_events_.Named(kEventLeaveChannel).size(), 1u);
  const auto events = engine_events_.events();
  ASSERT_FALSE(events.empty());
  // The release call's own echo (api 1) has to be the very last event, after the stop and leave
  // events it causes.
  EXPECT_EQ(events.back().data, Echo(kTargetEngine, 1, "none", 0, ""));

  // 30 ms is about six frame intervals at 200 frames per second, enough for a capture that is
  // still running to raise the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(frames.count(), frames_at_release);
  // A later call starts the event thread again.
  engine_events_.Clear();
  ASSERT_EQ(Call(ApiTypeEngine::kEcho, "again"), 0);
  EXPECT_EQ(engine_events_.WaitForNamed(kEventApiCall).size(), 1u);
}

// A handler that is replaced or removed is never called after
// SetEventHandler returns, while other threads keep raising events.
TEST_F(EngineTest, ReplacedHandlerIsNotCalledAfterSetEventHandlerReturns) {
  // Counts the events that arrive once the flag is set. Both members are atomic because the test
  // thread and the event thread use them at the same time.
  class RetiringHandler : public RecordingHandler {
   public:
    std::atomic<bool> retired{false};
    std::atomic<int> calls_after_retirement{0};

   protected:
    void Add(RecordedEvent event) override {
      if (retired.load()) calls_after_retirement.fetch_add(1);
      RecordingHandler::Add(std::move(event));
    }
  };
  RetiringHandler handlers[4];
  std::atomic<bool> stop{false};
  std::vector<std::thread> callers;
  for (int t = 0; t < 2; ++t) {
    callers.emplace_back([&, t] {
      // Each thread has its own result area, since sharing the fixture's result_ would be a data
      // race.
      char result[kVexaResultSize];
      while (!stop.load()) {
        if (t == 0) {
          engine_->CallApi(ApiTypeEngine::kRaiseEvent, R"({"count":20})", result);
        } else {
          engine_->channel()->CallApi(ApiTypeChannel::kEcho, "", result);
        }
      }
    });
  }
  for (RetiringHandler& handler : handlers) {
    engine_->SetEventHandler(&handler);
    engine_->channel()->SetEventHandler(&handler);
    // Waiting for 50 events, more than two calls of 20 supply, makes sure the handler is removed
    // while events are flowing.
    handler.WaitForNamed(kDefaultTestEventName, 50);
    engine_->SetEventHandler(nullptr);
    engine_->channel()->SetEventHandler(nullptr);
    // Set only after both removals have returned. Any earlier, and calls that are still allowed
    // would be counted as late ones.
    handler.retired.store(true);
  }
  stop.store(true);
  for (std::thread& caller : callers) caller.join();
  // The callers are joined first so that nothing new is queued; the release then flushes the rest,
  // and a late call to a removed handler would be counted before the checks below.
  ASSERT_EQ(Call(ApiTypeEngine::kRelease, ""), 0);  // delivers all that is queued
  for (RetiringHandler& handler : handlers) {
    EXPECT_GE(RecordingHandler::Count(handler.events(), kDefaultTestEventName), 50u);
    EXPECT_EQ(handler.calls_after_retirement.load(), 0);
  }
}

// Handlers may call back into the engine from the event thread.
TEST_F(EngineTest, HandlerMayCallTheEngineFromInsideOnEvent) {
  // Calls back into the engine while the event thread is inside this handler. An engine that held
  // a lock needed by these calls during delivery, or waited for the running callback to end, would
  // deadlock here.
  class ReentrantHandler : public RecordingHandler {
   public:
    VexaRtcEngine* engine = nullptr;

   protected:
    void Add(RecordedEvent event) override {
      char result[kVexaResultSize];
      if (event.name == "reenter") {
        engine->SetEventHandler(this);
        EXPECT_EQ(engine->GetEventHandler(), this);
        engine->CallApi(ApiTypeEngine::kRaiseEvent, R"({"event":"inner","count":5000})", result);
        // Release normally returns only after the pending events are delivered. Here the caller is
        // the thread that delivers them, so waiting for that would never end; the 5000 inner
        // events must still arrive later.
        engine->CallApi(ApiTypeEngine::kRelease, "", result);
      }
      RecordingHandler::Add(std::move(event));
    }
  };
  ReentrantHandler handler;
  handler.engine = engine_.get();
  engine_->SetEventHandler(&handler);
  RunBounded("re-entrant engine calls", [&] {
    char result[kVexaResultSize];
    ASSERT_EQ(engine_->CallApi(ApiTypeEngine::kRaiseEvent, R"({"event":"reenter"})", result), 0);
    EXPECT_EQ(handler.WaitForNamed("inner", 5000).size(), 5000u);
    ASSERT_EQ(engine_->CallApi(ApiTypeEngine::kEcho, "after", result), 0);
    // Waits until the newest event is the echo of "after", which shows that event delivery still
    // works after a release made from inside a handler.
    EXPECT_TRUE(handler.WaitFor([](const std::vector<RecordedEvent>& events) {
      return !events.empty() && events.back().data.find("params=after") != std::string::npos;
    }));
  });
  engine_->SetEventHandler(nullptr);  // before the handler goes away
}

// The echo of a join never shows its secrets, in either parameter form.
TEST_F(EngineTest, TheJoinEchoHidesItsSecrets) {
  struct Case {
    JsonParameterMode mode;
    const char* params;
  };
  // In the array form the secrets are known only by position: token fourth, room_pin eighth and
  // admin_key ninth. A change to the parameter order must keep the hiding in step.
  for (const Case& c : {Case{JsonParameterMode::kObject, R"({"channel":"a","token":"t-1","room_pin":"p-1","admin_key":"k-1"})"},
                        Case{JsonParameterMode::kArray, R"(["a",5,"","t-1",2000,30,"detail","p-1","k-1"])"}}) {
    SCOPED_TRACE(c.params);
    SetJsonParameterMode(c.mode);
    engine_events_.Clear();
    ASSERT_EQ(Call(ApiTypeEngine::kJoinChannel, c.params), 0);
    const auto echo = engine_events_.WaitForNamed(kEventApiCall);
    ASSERT_EQ(echo.size(), 1u);
    for (const char* secret : {"t-1", "p-1", "k-1"}) {
      EXPECT_EQ(echo[0].data.find(secret), std::string::npos) << echo[0].data;
    }
    // Without this check, an echo that had lost its parameters altogether would also pass.
    EXPECT_NE(echo[0].data.find("<hidden>"), std::string::npos) << echo[0].data;
    ASSERT_EQ(Call(ApiTypeEngine::kLeaveChannel, ""), 0);
    ASSERT_EQ(engine_events_.WaitForNamed(kEventApiCall, 2).size(), 2u);  // the leave's echo too
  }
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor
