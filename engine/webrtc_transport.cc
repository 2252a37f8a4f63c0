// The WebRTC channel transport: publishes the captured frames as VP8 video
// into a Janus VideoRoom named after the channel.
//
// One worker thread does all signalling and owns the peer; a poll thread
// waits on the server's long poll. Both hand their news to the worker as
// notices in one queue, as do webrtcbin's callbacks, so the state lives on
// the worker alone.
//
// Once connected, a server that misses a keep-alive, a long poll that ends,
// ICE that loses the far end, or a server that lost the session or hung up
// the media path makes the channel "reconnecting": the worker keeps asking
// the server, takes the poll up again, and where the session or the peer
// connection is gone (or ICE has not found the server again within
// kIceGrace), joins the room afresh with new ones. Back within
// kReconnectLimit: "connected" again; else the channel is lost.
//
// The send rate follows the path: once a second the worker reads the far
// end's reports (loss and round-trip time from the RTCP receiver reports,
// the server's REMB estimate) into a RateController (webrtc/rate_controller.h
// describes it) and gives the encoder the target it returns: on a narrow link
// the rate goes down until the queue on the way stops growing and packets
// stop being lost, and climbs back to the rate asked for when the link
// allows. The encoder fits the picture to the target as the join's
// "content" says (fewer pictures, or smaller ones).
//
// With relays, once connected a relay cascade forwards the published video
// to every edge server; it runs beside the channel, is made afresh after a
// rejoin (the publisher the origin forwarded is gone), and is taken down
// before the room is left.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "channel_transport.h"
#include "talvor_rtc_wrapper/vexa_api_types.h"
#include "webrtc/peer.h"
#include "webrtc/rate_controller.h"
#include "webrtc/relay_cascade.h"
#include "webrtc/room_session.h"

namespace talvor {
namespace vexa {
namespace rtc {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Generous for a loaded machine; each bounds one step of the join.
constexpr auto kJoinStepTimeout = std::chrono::seconds(10);
constexpr auto kMediaUpTimeout = std::chrono::seconds(20);
using webrtc::kKeepAlivePeriod;
// While reconnecting: how often the server is asked, and how long the
// channel may take to come back before it counts as lost.
constexpr auto kRetryPeriod = std::chrono::seconds(1);
constexpr auto kReconnectLimit = std::chrono::seconds(8);
// How long ICE may look for the server's media address by itself before the
// peer connection is given up and the room joined afresh.
constexpr auto kIceGrace = std::chrono::seconds(3);
constexpr auto kStatsPeriod = std::chrono::seconds(1);

std::string Dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A room member's id as the events carry it: a number when it is decimal.
json UidValue(const json& id) {
  if (id.is_number_unsigned() || id.is_number_integer()) return id;
  if (id.is_string()) {
    const std::string text = id.get<std::string>();
    if (!text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string::npos) {
      const unsigned long long value = std::stoull(text);
      if (value <= UINT32_MAX) return value;
    }
    return text;
  }
  return id.dump();
}

using webrtc::Notice;
using webrtc::RoomEvent;
using webrtc::RoomSession;

class WebRtcTransport : public ChannelTransport {
 public:
  WebRtcTransport(ChannelJoin join, ChannelTransportEvents* events)
      : join_(std::move(join)),
        events_(events),
        session_(join_.server, join_.token, webrtc::Peer::Role::kPublisher) {}

  ~WebRtcTransport() override { Stop(); }

  void Start() override { worker_ = std::thread(&WebRtcTransport::Run, this); }

  void OnFrame(const VexaVideoFrame& frame) override {
    if (frame.type != VexaVideoFrameType::kI420) return;
    std::lock_guard<std::mutex> lock(peer_mutex_);
    if (peer_ == nullptr) return;
    const uint8_t* planes[3] = {frame.planes[0], frame.planes[1], frame.planes[2]};
    const int strides[3] = {frame.strides[0], frame.strides[1], frame.strides[2]};
    peer_->PushI420(frame.width, frame.height, planes, strides);
  }

  // A still screen: the encoder takes its newest picture again instead of a
  // copy of the same bytes to compare.
  void OnUnchangedFrame(const VexaVideoFrame& frame) override {
    {
      std::lock_guard<std::mutex> lock(peer_mutex_);
      if (peer_ != nullptr && peer_->PushUnchanged()) return;
    }
    OnFrame(frame);
  }

  void Stop() override {
    session_.Interrupt();
    if (worker_.joinable()) worker_.join();
  }

 private:
  // Why the session ended, when it did not end by Stop.
  struct Ending {
    bool failed = false;
    std::string reason;
  };

  void Run() {
    State("connecting", "joining " + join_.channel + " at " + join_.server);
    Ending ending;
    const bool up = Connect(&ending);
    if (up) {
      Raise(kEventJoinChannelSuccess, {{"channel", join_.channel}, {"uid", join_.uid}});
      State("connected", "media path up");
      StartRelays();
      Serve(&ending);
    }
    // Edges first, while the origin still has the publisher to unforward.
    relays_.reset();
    DropPeer();
    if (ending.failed) {
      session_.Abandon();
      // The engine leaves the channel before it hears why, so that a join
      // made in answer to these events is accepted.
      events_->OnTransportEnded(this);
      Raise(kEventError, {{"target", kTargetChannel},
                          {"api", static_cast<unsigned int>(ApiTypeChannel::kJoinChannel)},
                          {"code", kChannelTransportFailed},
                          {"message", ending.reason}});
      // A session that never came up failed; one that was up is disconnected.
      State(up ? "disconnected" : "failed", ending.reason);
    } else {
      session_.Close();
      State("disconnected", "left");
    }
  }

  // Sets join_.uid to the lowest uid from 1 up that no member of the room
  // has. False with the server's error.
  bool PickFreeUid(std::string* error) {
    json answer;
    if (!session_.Request({{"request", "listparticipants"}, {"room", join_.channel}}, &answer, error)) {
      return false;
    }
    std::set<std::string> taken;
    for (const json& participant : answer.value("participants", json::array())) {
      const json id = participant.value("id", json());
      taken.insert(id.is_string() ? id.get<std::string>() : id.dump());
    }
    uint32_t uid = 1;
    while (taken.count(std::to_string(uid)) > 0) ++uid;
    join_.uid = uid;
    return true;
  }

  // Session, handle, room, publisher join, offer and answer, up to the
  // server's report that the media path is up. False with `ending` set on
  // failure; false with nothing set when stopped.
  bool Connect(Ending* ending) {
    std::string error;
    if (!session_.Open(&error)) return Fail(ending, error);
    json answer;
    if (!session_.Request({{"request", "exists"}, {"room", join_.channel}}, &answer, &error)) {
      return Fail(ending, "cannot look up room " + join_.channel + ": " + error);
    }
    if (!answer.value("exists", false)) {
      json created;
      const json create =
          webrtc::CreateRoomRequest(join_.channel, join_.bitrate_kbps * 1000, join_.room_pin, join_.admin_key);
      // Another publisher may have made it meanwhile (427: room exists).
      if (!session_.Request(create, &created, &error) && error.find("427") == std::string::npos) {
        return Fail(ending, "cannot create room " + join_.channel + ": " + error);
      }
    }
    // Uid 0 asks for a free one: the lowest number nobody in the room has.
    // It is kept for rejoins, so that viewers find the same publisher again.
    if (join_.uid == 0 && !PickFreeUid(&error)) {
      return Fail(ending, "cannot list room " + join_.channel + ": " + error);
    }
    json join = {{"request", "join"}, {"ptype", "publisher"}, {"room", join_.channel},
                 {"display", "vexa " + std::to_string(join_.uid)}, {"id", std::to_string(join_.uid)}};
    if (!join_.room_pin.empty()) join["pin"] = join_.room_pin;
    if (!session_.Message(join, &error)) {
      return Fail(ending, "cannot join room " + join_.channel + ": " + error);
    }
    if (!PumpUntil(Clock::now() + kJoinStepTimeout, [this] { return joined_; }, ending)) {
      return TimedOut(ending, "the server did not confirm the join of room " + join_.channel);
    }

    webrtc::Peer::Settings settings;
    settings.role = webrtc::Peer::Role::kPublisher;
    settings.bitrate_kbps = join_.bitrate_kbps;
    settings.max_fps = join_.max_fps;
    settings.content = join_.content == "motion" ? webrtc::Content::kMotion : webrtc::Content::kDetail;
    settings.ice_servers = join_.ice_servers;
    settings.ice_transport = join_.ice_transport;
    if (!webrtc::FillIceCredentials(join_.ice_credentials_file, &settings.ice_servers, &error)) {
      return Fail(ending, error);
    }
    auto peer = std::make_unique<webrtc::Peer>(settings, session_.PeerCallbacksIntoQueue());
    if (!peer->Start(&error)) return Fail(ending, error);
    {
      std::lock_guard<std::mutex> lock(peer_mutex_);
      peer_ = std::move(peer);
    }
    new_peer_ = true;
    if (!PumpUntil(Clock::now() + kJoinStepTimeout, [this] { return answered_; }, ending)) {
      return TimedOut(ending, "no answer to the video offer");
    }
    if (!PumpUntil(Clock::now() + kMediaUpTimeout, [this] { return media_up_; }, ending)) {
      return TimedOut(ending, "the media path did not come up (ICE/DTLS)");
    }
    return true;
  }

  // While connected: events, keep-alive and statistics until Stop or a fault
  // that does not mend within kReconnectLimit.
  void Serve(Ending* ending) {
    serving_ = true;
    auto next_keepalive = Clock::now() + kKeepAlivePeriod;
    auto next_stats = Clock::now() + kStatsPeriod;
    auto last_stats = Clock::now();
    uint64_t last_frames = 0;
    uint64_t last_bytes = 0;
    uint64_t last_sent = 0;
    int64_t last_lost = 0;
    webrtc::RateController rate(join_.bitrate_kbps);
    webrtc::ArrivedRate arrived;
    webrtc::ArrivedRate::Sample last_report;
    bool reconnecting = false;
    Clock::time_point give_up;
    for (;;) {
      auto wake = std::min(next_keepalive, next_stats);
      if (reconnecting) wake = std::min(wake, give_up);
      if (!PumpUntil(wake, [] { return false; }, ending)) {
        if (ending->failed || Stopping()) return;
      }
      auto now = Clock::now();
      // A poll that ended is news about the server: ask it at once. Each
      // round of mending follows one answer, at most once per kRetryPeriod
      // while something is wrong.
      if (now >= next_keepalive || (poll_lost_ && !server_silent_ && !rejoin_)) {
        std::string error;
        bool answered = false;
        server_silent_ = !session_.KeepAlive(&error, &answered) && !answered;
        if (server_silent_) {
          Trouble("the server does not answer: " + error);
        } else if (!error.empty()) {
          Trouble("the server lost the session: " + error);
          rejoin_ = true;
        }
        if (!server_silent_ && rejoin_) {
          Rejoin();
        } else if (!server_silent_ && poll_lost_) {
          RestartPoll();
        }
        if (Stopping()) return;
        next_keepalive = Clock::now() + (Troubled() ? kRetryPeriod : kKeepAlivePeriod);
      }
      now = Clock::now();
      if (media_down_ && !rejoin_ && now - media_down_since_ >= kIceGrace) {
        rejoin_ = true;
        Trouble("ICE did not find the server's media address again");
      }
      if (Troubled() && !reconnecting) {
        reconnecting = true;
        give_up = now + kReconnectLimit;
        State("reconnecting", trouble_);
      } else if (!Troubled() && reconnecting) {
        reconnecting = false;
        State("connected", "media path and server back");
        next_keepalive = now + kKeepAlivePeriod;
      }
      if (reconnecting && now >= give_up) {
        Fail(ending, (server_silent_ || poll_lost_ ? "lost the server: " : "lost the media path: ") + trouble_);
        return;
      }
      if (now >= next_stats && peer_ != nullptr) {
        webrtc::PeerStats stats = peer_->Stats();
        const double seconds = std::chrono::duration<double>(now - last_stats).count();
        const uint64_t frames = std::max(stats.frames, last_frames);
        const uint64_t bytes = std::max(stats.bytes, last_bytes);
        const double fps = seconds > 0 ? (frames - last_frames) / seconds : 0;
        const double kbps = seconds > 0 ? (bytes - last_bytes) * 8.0 / 1000.0 / seconds : 0;
        // A new peer after a rejoin counts from zero again, and starts at the
        // rate asked for.
        if (new_peer_) {
          new_peer_ = false;
          rate = webrtc::RateController(join_.bitrate_kbps);
          arrived = webrtc::ArrivedRate();
          last_report = webrtc::ArrivedRate::Sample();
          last_sent = 0;
          last_lost = 0;
        }
        // The server's receiver reports come every second or few; the
        // round-trip time and the loss change only with a new one, so the
        // controller hears of the path once a report (a stale report read
        // twice would count its queue or its loss twice). Without report
        // details (none yet) every reading counts, as before the first one.
        const webrtc::ArrivedRate::Sample& rr = stats.receiver_report;
        const bool fresh_report = !rr.have_report || !last_report.have_report ||
                                  rr.highest_seq != last_report.highest_seq || rr.lsr != last_report.lsr ||
                                  rr.dlsr != last_report.dlsr;
        webrtc::RateController::Report report;
        report.remb_kbps = stats.remb_kbps;
        if (fresh_report) {
          report.rtt_ms = stats.rtt_ms;
          report.arrived_kbps = arrived.Update(rr);
          report.picture_kbit = fps > 0 ? kbps / fps : 0;
          if (stats.packets_sent > last_sent) {
            const double lost = static_cast<double>(std::max<int64_t>(stats.packets_lost - last_lost, 0));
            report.loss = lost / static_cast<double>(stats.packets_sent - last_sent);
          }
          last_sent = stats.packets_sent;
          last_lost = stats.packets_lost;
          last_report = rr;
        }
        peer_->SetTargetBitrate(rate.Update(report));
        if (!reconnecting) {
          Raise(kEventLocalVideoStats, {{"fps", Round(fps)}, {"kbps", Round(kbps)},
                                        {"encode_ms", Round(stats.encode_ms)},
                                        {"rtt_ms", Round(stats.rtt_ms)},
                                        {"packets_lost", stats.packets_lost},
                                        {"target_kbps", rate.target_kbps()},
                                        {"arrived_kbps", Round(report.arrived_kbps)},
                                        {"send_fps", stats.send_fps},
                                        {"width", stats.send_width},
                                        {"height", stats.send_height},
                                        {"dropped", stats.dropped},
                                        {"held", stats.held},
                                        {"unchanged", stats.unchanged}});
        }
        last_frames = stats.frames;
        last_bytes = stats.bytes;
        last_stats = now;
        next_stats = now + kStatsPeriod;
      }
    }
  }

  bool Troubled() const { return server_silent_ || poll_lost_ || media_down_ || rejoin_; }
  void Trouble(std::string what) { trouble_ = std::move(what); }

  // The server answers again after the long poll ended: poll afresh.
  void RestartPoll() {
    session_.RestartPoll();
    poll_lost_ = false;
  }

  // The session or the peer connection is gone: give both up and join the
  // room again with new ones. On failure the next round tries again.
  void Rejoin() {
    relays_.reset();
    DropPeer();
    session_.Abandon();
    joined_ = answered_ = media_up_ = false;
    own_id_.clear();
    serving_ = false;
    Ending attempt;
    const bool up = Connect(&attempt);
    serving_ = true;
    if (up) {
      rejoin_ = poll_lost_ = media_down_ = server_silent_ = false;
      StartRelays();
      return;
    }
    // A poller of the failed attempt ends with the next Rejoin or the end.
    poll_lost_ = true;
    if (attempt.failed) Trouble("joining again failed: " + attempt.reason);
    if (!session_.open()) server_silent_ = true;
  }

  static double Round(double value) { return static_cast<double>(static_cast<int64_t>(value * 10.0)) / 10.0; }

  // Handles notices until `done` holds (true), `deadline` passes (false),
  // Stop is asked (false) or the session fails (false, `ending` set).
  template <typename Done>
  bool PumpUntil(Clock::time_point deadline, Done done, Ending* ending) {
    const RoomSession::NoticeHandler handler = [this, ending](const Notice& notice, std::string* error) {
      Handle(notice, ending);
      if (!ending->failed) return true;
      *error = ending->reason;
      return false;
    };
    std::string error;
    const RoomSession::Pump pumped =
        session_.PumpUntil(deadline, [&] { return ending->failed || done(); }, handler, &error);
    if (pumped == RoomSession::Pump::kFailed) Fail(ending, error);
    return pumped == RoomSession::Pump::kDone && !ending->failed;
  }

  void Handle(const Notice& notice, Ending* ending) {
    switch (notice.kind) {
      case Notice::Kind::kServerEvent:
        HandleServerEvent(notice.event, ending);
        break;
      case Notice::Kind::kPollFailed:
        if (!serving_) {
          Fail(ending, "lost the server: " + notice.text);
        } else {
          poll_lost_ = true;
          Trouble("the server's event poll ended: " + notice.text);
        }
        break;
      case Notice::Kind::kPeerFailed:
        if (!serving_) {
          Fail(ending, notice.text);
        } else {
          rejoin_ = true;
          Trouble(notice.text);
        }
        break;
      case Notice::Kind::kMediaPathDown:
        if (serving_ && !media_down_) {
          media_down_ = true;
          media_down_since_ = Clock::now();
          Trouble("ICE lost the server's media address");
        }
        break;
      case Notice::Kind::kMediaPathUp:
        media_down_ = false;
        break;
      default:  // candidates and the own offer: the room session's part
        break;
    }
  }

  void HandleServerEvent(const json& event, Ending* ending) {
    const RoomEvent read = session_.Read(event);
    switch (read.kind) {
      case RoomEvent::Kind::kOther:
        return;
      case RoomEvent::Kind::kMediaUp:
        media_up_ = true;
        return;
      case RoomEvent::Kind::kEnded: {
        const std::string why = read.timed_out ? "the server ended the session (time-out)"
                                               : "the server ended the media session: " + read.why;
        if (!serving_) {
          Fail(ending, why);
        } else {
          rejoin_ = true;
          Trouble(why);
        }
        return;
      }
      case RoomEvent::Kind::kRefused:
        Fail(ending, "the video room refused: " + read.why);
        return;
      case RoomEvent::Kind::kPlugin:
        break;
    }
    if (read.data != nullptr) {
      const json* data = read.data;
      const std::string what = data->value("videoroom", std::string());
      if (what == "joined") {
        joined_ = true;
        own_id_json_ = data->value("id", json());
        own_id_ = own_id_json_.dump();
      }
      // The room's description of the own streams, which the edges need.
      auto streams = data->find("streams");
      if (what == "event" && streams != data->end() && streams->is_array() && !streams->empty()) {
        own_streams_ = json::array();
        for (const json& stream : *streams) {
          json entry = {{"type", stream.value("type", "video")}, {"mindex", stream.value("mindex", 0)},
                        {"mid", stream.value("mid", "0")}};
          if (stream.contains("codec")) entry["codec"] = stream["codec"];
          own_streams_.push_back(std::move(entry));
        }
      }
      auto publishers = data->find("publishers");
      if (publishers != data->end() && publishers->is_array()) {
        for (const json& publisher : *publishers) {
          const json id = publisher.value("id", json());
          if (id.dump() == own_id_ || !others_.insert(id.dump()).second) continue;
          Raise(kEventUserJoined, {{"uid", UidValue(id)}});
        }
      }
      for (const json& gone : webrtc::GoneMembers(*data)) {
        if (others_.erase(gone.dump()) > 0) Raise(kEventUserOffline, {{"uid", UidValue(gone)}});
      }
    }
    if (read.description != nullptr && !answered_) {
      std::string error;
      std::lock_guard<std::mutex> lock(peer_mutex_);
      if (peer_ == nullptr || !peer_->SetRemoteDescription(read.description->value("sdp", std::string()), &error)) {
        Fail(ending, "cannot use the server's answer: " + error);
        return;
      }
      answered_ = true;
    }
  }

  // Forwards the publisher to the edges (when there are any); a cascade of
  // an earlier session is taken down first.
  void StartRelays() {
    relays_.reset();
    if (join_.relays.empty()) return;
    webrtc::RelaySettings settings;
    settings.origin = join_.server;
    settings.token = join_.token;
    settings.room = join_.channel;
    settings.publisher_id = own_id_json_;
    settings.display = "vexa " + std::to_string(join_.uid);
    settings.streams = own_streams_;
    settings.edges = join_.relays;
    settings.bitrate_bps = join_.bitrate_kbps * 1000;
    settings.room_pin = join_.room_pin;
    settings.admin_key = join_.admin_key;
    relays_ = std::make_unique<webrtc::RelayCascade>(settings, [this](const webrtc::RelayReport& report) {
      Raise(kEventRelayStateChanged, {{"relay", report.edge}, {"state", report.state}, {"reason", report.reason}});
    });
    relays_->Start();
  }

  void DropPeer() {
    std::unique_ptr<webrtc::Peer> peer;
    {
      std::lock_guard<std::mutex> lock(peer_mutex_);
      peer = std::move(peer_);
    }
    peer.reset();  // stops the pipeline outside the frame path's lock
  }

  bool Fail(Ending* ending, std::string reason) {
    if (!ending->failed) {
      ending->failed = true;
      ending->reason = std::move(reason);
    }
    return false;
  }

  bool TimedOut(Ending* ending, const std::string& what) {
    if (ending->failed || Stopping()) return false;
    return Fail(ending, what + " within the time allowed");
  }

  bool Stopping() { return session_.interrupted(); }

  void Raise(const char* name, const json& data) { events_->RaiseChannelEvent(name, Dump(data)); }
  void State(const char* state, const std::string& reason) {
    Raise(kEventConnectionStateChanged, {{"state", state}, {"reason", reason}});
  }

  // uid 0 is replaced by the free one Connect picks (the transport thread
  // only, before onJoinChannelSuccess tells it).
  ChannelJoin join_;
  ChannelTransportEvents* const events_;
  RoomSession session_;  // its interrupt is Stop's request

  std::thread worker_;

  std::mutex peer_mutex_;  // guards peer_ against the frame path
  std::unique_ptr<webrtc::Peer> peer_;

  // Worker thread only.
  bool joined_ = false;
  bool answered_ = false;
  bool media_up_ = false;
  // Connected, and faults are to be mended rather than end the session.
  bool serving_ = false;
  bool server_silent_ = false;  // the last keep-alive got no answer
  bool poll_lost_ = false;      // the long poll ended
  bool media_down_ = false;     // ICE lost the far end ...
  Clock::time_point media_down_since_;  // ... at this time
  bool rejoin_ = false;         // the session or the peer connection is gone
  bool new_peer_ = false;       // the rate of a new peer starts afresh
  std::string trouble_;         // what is wrong, for the events
  std::string own_id_;
  json own_id_json_;
  json own_streams_ = json::array();
  std::set<std::string> others_;
  std::unique_ptr<webrtc::RelayCascade> relays_;
};

}  // namespace

std::unique_ptr<ChannelTransport> MakeWebRtcTransport(const ChannelJoin& join,
                                                      ChannelTransportEvents* events,
                                                      std::string* error) {
  if (!webrtc::EnsureGstreamer(error)) return nullptr;
  return std::make_unique<WebRtcTransport>(join, events);
}

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor
