// webrtcbin pipelines of the publisher and the subscriber.
#define GST_USE_UNSTABLE_API
#include "webrtc/peer.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "media/gstreamer.h"
#include "webrtc/packet_pacer.h"
#include "webrtc/screen_encoder.h"

namespace talvor {
namespace vexa {
namespace webrtc {
namespace {


// How long the far end's answer waits for the own offer to be applied; it is
// a step inside webrtcbin, slow only on a starved machine.
constexpr std::chrono::seconds kLocalDescriptionLimit{10};

// The publisher's pictures are coded by ScreenEncoder on a thread of its own
// and arrive here as VP8 frames; the payloader cuts them into RTP packets,
// which a probe on its output (PacerGate) lets on to webrtcbin at the pace.
// webrtcbin turns the far end's PLI/FIR into a force-key-unit event that
// travels upstream to appsrc, where a probe hands it to the encoder. Coded
// frames are never dropped here: a lost frame would spoil every picture up
// to the next key frame.
constexpr const char kPublisherPipeline[] =
    "appsrc name=src is-live=true format=time do-timestamp=true block=false max-bytes=0 "
    "  caps=video/x-vp8 "
    "! rtpvp8pay name=pay picture-id-mode=15-bit mtu=1200 "
    "! application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000 "
    "! webrtcbin name=webrtc bundle-policy=max-bundle";

constexpr const char kSubscriberPipeline[] =
    "webrtcbin name=webrtc bundle-policy=max-bundle latency=50";

constexpr const char kDecodeBranch[] =
    "queue name=rtpq ! rtpvp8depay name=depay ! vp8dec ! videoconvert "
    "! video/x-raw,format=I420 ! appsink name=sink sync=false max-buffers=4 drop=false";
// A load viewer: the frames are put together from the packets and counted,
// never decoded.
constexpr const char kCountBranch[] =
    "queue name=rtpq ! rtpvp8depay name=depay ! fakesink name=sink sync=false async=false";

std::string SdpText(GstWebRTCSessionDescription* description) {
  gchar* text = gst_sdp_message_as_text(description->sdp);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

}  // namespace

bool EnsureGstreamer(std::string* error) {
  return media::StartGstreamer({"webrtcbin", "vp8dec", "rtpvp8pay", "rtpvp8depay", "nicesrc", "appsrc", "appsink",
                                "videoconvert", "dtlssrtpenc"},
                               error);
}

// Shared with GStreamer's callbacks, which may run until the pipeline has
// stopped; `closed` keeps them quiet from the destructor on.
struct CallbackLink {
  std::mutex mutex;
  bool closed = false;
  // The own description has been applied (set-local-description replied).
  // The far end's answer may arrive before that, since the description goes
  // out first; it is applied only after.
  bool local_applied = false;
  std::condition_variable local_applied_changed;
  PeerCallbacks callbacks;
  std::function<void(const DecodedPicture&)> on_picture;
  std::function<void(const media::Vp8Frame&)> on_coded;
  // Relayed candidates only, and how many candidates were found.
  bool relay_only = false;
  int candidates = 0;

  template <typename F>
  void With(F&& f) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!closed) f(callbacks);
  }
};

// The pacer between the payloader and webrtcbin. The payloader's streaming
// thread (appsrc's) waits here until each packet's time; the frames coded
// meanwhile wait in appsrc, and the encoder reads how long a packet would
// wait here to let pictures go rather than queue them. Shared with the probe, which may run
// until the pipeline has stopped: Stop ends every wait at once.
struct PacerGate {
  using Clock = std::chrono::steady_clock;
  explicit PacerGate(int target_kbps) : pacer(target_kbps) {}

  // False when the gate stopped (the pipeline is stopping).
  bool WaitToSend(size_t bytes) {
    std::unique_lock<std::mutex> lock(mutex);
    const double at_ms = pacer.Schedule(NowMs(), bytes);
    const Clock::time_point at = start + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double, std::milli>(at_ms));
    wake.wait_until(lock, at, [this] { return stopping; });
    return !stopping;
  }
  double WaitMs() {
    std::lock_guard<std::mutex> lock(mutex);
    return pacer.WaitMs(NowMs());
  }
  void SetTargetKbps(int kbps) {
    std::lock_guard<std::mutex> lock(mutex);
    pacer.SetTargetKbps(kbps);
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    wake.notify_all();
  }

  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  PacketPacer pacer;
  const Clock::time_point start = Clock::now();

 private:
  double NowMs() const { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }
};

struct PeerState {
  Peer::Settings settings;
  std::shared_ptr<CallbackLink> link = std::make_shared<CallbackLink>();
  GstElement* pipeline = nullptr;
  GstElement* webrtc = nullptr;
  GstElement* appsrc = nullptr;
  // Publisher: made in Start, stopped first in the destructor (it pushes
  // into appsrc).
  std::unique_ptr<ScreenEncoder> encoder;
  std::shared_ptr<PacerGate> pacer;  // publisher
  // Publisher: the far end's feedback, read once the RTP session exists.
  GObject* rtp_session = nullptr;
  std::atomic<double> remb_kbps{0};

  std::mutex stats_mutex;
  uint64_t frames = 0;  // subscriber
  uint64_t bytes = 0;   // subscriber
};

namespace {

// A heap copy of the link for one GLib callback registration.
gpointer LinkData(const std::shared_ptr<CallbackLink>& link) {
  return new std::shared_ptr<CallbackLink>(link);
}
void FreeLinkData(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<CallbackLink>*>(data); }
void FreeLinkDataNotify(gpointer data) { delete static_cast<std::shared_ptr<CallbackLink>*>(data); }
CallbackLink& LinkOf(gpointer data) { return **static_cast<std::shared_ptr<CallbackLink>*>(data); }

struct OfferContext {
  std::shared_ptr<CallbackLink> link;
  GstElement* webrtc;  // kept alive by a reference of its own
  bool answer;
};

void OnLocalDescriptionApplied(GstPromise* promise, gpointer data) {
  CallbackLink& link = LinkOf(data);
  {
    std::lock_guard<std::mutex> lock(link.mutex);
    link.local_applied = true;
  }
  link.local_applied_changed.notify_all();
  gst_promise_unref(promise);
}

void OnDescriptionCreated(GstPromise* promise, gpointer data) {
  auto* context = static_cast<OfferContext*>(data);
  const GstStructure* reply = gst_promise_get_reply(promise);
  GstWebRTCSessionDescription* description = nullptr;
  const char* field = context->answer ? "answer" : "offer";
  if (reply != nullptr) {
    gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
  }
  if (description == nullptr) {
    GError* error = nullptr;
    if (reply != nullptr) gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    std::string reason = std::string("webrtcbin made no ") + field +
                         (error != nullptr ? std::string(": ") + error->message : std::string());
    if (error != nullptr) g_error_free(error);
    context->link->With([&](PeerCallbacks& c) { if (c.on_failure) c.on_failure(reason); });
  } else {
    // Handed on before it is applied, so that it goes out ahead of the
    // candidates that applying it starts to gather.
    const std::string sdp = SdpText(description);
    context->link->With([&](PeerCallbacks& c) { if (c.on_local_description) c.on_local_description(sdp); });
    GstPromise* applied = gst_promise_new_with_change_func(
        OnLocalDescriptionApplied, LinkData(context->link), FreeLinkDataNotify);
    g_signal_emit_by_name(context->webrtc, "set-local-description", description, applied);
    gst_webrtc_session_description_free(description);
  }
  gst_promise_unref(promise);
}

void FreeOfferContext(gpointer data) {
  auto* context = static_cast<OfferContext*>(data);
  gst_object_unref(context->webrtc);
  delete context;
}

void CreateDescription(GstElement* webrtc, const std::shared_ptr<CallbackLink>& link, bool answer) {
  auto* context = new OfferContext{link, GST_ELEMENT(gst_object_ref(webrtc)), answer};
  GstPromise* promise = gst_promise_new_with_change_func(OnDescriptionCreated, context, FreeOfferContext);
  g_signal_emit_by_name(webrtc, answer ? "create-answer" : "create-offer", nullptr, promise);
}

void OnNegotiationNeeded(GstElement* webrtc, gpointer data) {
  CallbackLink& link = LinkOf(data);
  {
    std::lock_guard<std::mutex> lock(link.mutex);
    if (link.closed) return;
  }
  CreateDescription(webrtc, *static_cast<std::shared_ptr<CallbackLink>*>(data), /*answer=*/false);
}

void OnIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
  const std::string text = candidate != nullptr ? candidate : "";
  {
    CallbackLink& link = LinkOf(data);
    std::lock_guard<std::mutex> lock(link.mutex);
    ++link.candidates;
  }
  LinkOf(data).With([&](PeerCallbacks& c) { if (c.on_candidate) c.on_candidate(static_cast<int>(mline), text); });
}

void OnGatheringState(GstElement* webrtc, GParamSpec*, gpointer data) {
  GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
  g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
  if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return;
  CallbackLink& link = LinkOf(data);
  bool none_relayed = false;
  {
    std::lock_guard<std::mutex> lock(link.mutex);
    none_relayed = link.relay_only && link.candidates == 0;
  }
  if (none_relayed) {
    // With relayed candidates only, none means that no TURN server gave an
    // allocation: the usual causes, since libnice does not say which.
    link.With([](PeerCallbacks& c) {
      if (c.on_failure) {
        c.on_failure("no relayed ICE candidate: the TURN server refused the user name or credential, "
                     "or cannot be reached");
      }
    });
    return;
  }
  link.With([&](PeerCallbacks& c) { if (c.on_gathering_done) c.on_gathering_done(); });
}

void OnConnectionState(GstElement* webrtc, GParamSpec*, gpointer data) {
  GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  g_object_get(webrtc, "connection-state", &state, nullptr);
  if (state != GST_WEBRTC_PEER_CONNECTION_STATE_FAILED) return;
  LinkOf(data).With([&](PeerCallbacks& c) {
    if (c.on_failure) c.on_failure("the peer connection failed (ICE or DTLS)");
  });
}

void OnIceConnectionState(GstElement* webrtc, GParamSpec*, gpointer data) {
  GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
  g_object_get(webrtc, "ice-connection-state", &state, nullptr);
  bool up = false;
  switch (state) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
      up = true;
      break;
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
      break;
    default:
      return;
  }
  LinkOf(data).With([&](PeerCallbacks& c) { if (c.on_media_path) c.on_media_path(up); });
}

GstBusSyncReply OnBusMessage(GstBus*, GstMessage* message, gpointer data) {
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    std::string reason = std::string("media pipeline error in ") + GST_OBJECT_NAME(message->src) +
                         ": " + (error != nullptr ? error->message : "unknown");
    if (error != nullptr) g_error_free(error);
    g_free(debug);
    LinkOf(data).With([&](PeerCallbacks& c) { if (c.on_failure) c.on_failure(reason); });
  }
  return GST_BUS_PASS;
}

GstFlowReturn OnSample(GstAppSink* sink, gpointer data) {
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) return GST_FLOW_EOS;
  GstVideoInfo info;
  GstVideoFrame frame;
  if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
      gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
    DecodedPicture picture;
    picture.width = GST_VIDEO_INFO_WIDTH(&info);
    picture.height = GST_VIDEO_INFO_HEIGHT(&info);
    for (int i = 0; i < 3; ++i) {
      picture.planes[i] = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, i));
      picture.strides[i] = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, i);
    }
    CallbackLink& link = LinkOf(data);
    std::lock_guard<std::mutex> lock(link.mutex);
    if (!link.closed && link.on_picture) link.on_picture(picture);
    gst_video_frame_unmap(&frame);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

// Hands each depayloaded VP8 frame (the coded picture as the publisher made
// it) on: its size from the depayloader's caps, which it takes from the key
// frames, and its time, which the jitter buffer derived from the RTP
// timestamps.
GstPadProbeReturn OnCodedFrame(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (buffer == nullptr || !GST_BUFFER_PTS_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_PAD_PROBE_OK;
  media::Vp8Frame frame;
  frame.data = map.data;
  frame.size = map.size;
  frame.key_frame = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  frame.time_ns = static_cast<int64_t>(GST_BUFFER_PTS(buffer));
  media::GstCapsOwned caps(gst_pad_get_current_caps(pad));
  if (caps && gst_caps_get_size(caps.get()) > 0) {
    const GstStructure* structure = gst_caps_get_structure(caps.get(), 0);
    gst_structure_get_int(structure, "width", &frame.width);
    gst_structure_get_int(structure, "height", &frame.height);
  }
  CallbackLink& link = LinkOf(data);
  {
    std::lock_guard<std::mutex> lock(link.mutex);
    if (!link.closed && link.on_coded) link.on_coded(frame);
  }
  gst_buffer_unmap(buffer, &map);
  return GST_PAD_PROBE_OK;
}

void AddProbe(GstElement* element, const char* pad_name, GstPadProbeCallback callback, gpointer data) {
  GstPad* pad = gst_element_get_static_pad(element, pad_name);
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, callback, data, nullptr);
  gst_object_unref(pad);
}

// Adds the decode (or counting) branch for a new RTP pad of the subscriber's webrtcbin.
void OnPadAdded(GstElement* webrtc, GstPad* pad, gpointer data) {
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  PeerState* impl = static_cast<PeerState*>(data);
  GError* error = nullptr;
  const bool decode = impl->settings.decode;
  GstElement* branch = gst_parse_bin_from_description(decode ? kDecodeBranch : kCountBranch, TRUE, &error);
  if (branch == nullptr) {
    std::string reason = std::string("decode branch: ") + (error != nullptr ? error->message : "");
    if (error != nullptr) g_error_free(error);
    impl->link->With([&](PeerCallbacks& c) { if (c.on_failure) c.on_failure(reason); });
    return;
  }
  GstElement* sink = gst_bin_get_by_name(GST_BIN(branch), "sink");
  if (decode) {
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = OnSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, LinkData(impl->link), FreeLinkDataNotify);
  } else {
    // Each buffer out of the depayloader is one whole frame.
    AddProbe(
        sink, "sink",
        [](GstPad*, GstPadProbeInfo*, gpointer user) -> GstPadProbeReturn {
          auto* self = static_cast<PeerState*>(user);
          std::lock_guard<std::mutex> lock(self->stats_mutex);
          ++self->frames;
          return GST_PAD_PROBE_OK;
        },
        impl);
  }
  gst_object_unref(sink);
  GstElement* depay = gst_bin_get_by_name(GST_BIN(branch), "depay");
  GstPad* depay_sink = gst_element_get_static_pad(depay, "sink");
  gst_pad_add_probe(
      depay_sink, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo* info, gpointer user) -> GstPadProbeReturn {
        auto* self = static_cast<PeerState*>(user);
        std::lock_guard<std::mutex> lock(self->stats_mutex);
        self->bytes += gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info));
        return GST_PAD_PROBE_OK;
      },
      impl, nullptr);
  gst_object_unref(depay_sink);
  if (impl->link->on_coded) {
    GstPad* depay_source = gst_element_get_static_pad(depay, "src");
    gst_pad_add_probe(depay_source, GST_PAD_PROBE_TYPE_BUFFER, OnCodedFrame, LinkData(impl->link),
                      FreeLinkDataNotify);
    gst_object_unref(depay_source);
  }
  gst_object_unref(depay);
  gst_bin_add(GST_BIN(impl->pipeline), branch);
  gst_element_sync_state_with_parent(branch);
  GstPad* branch_sink = gst_element_get_static_pad(branch, "sink");
  if (gst_pad_link(pad, branch_sink) != GST_PAD_LINK_OK) {
    impl->link->With([&](PeerCallbacks& c) { if (c.on_failure) c.on_failure("could not link the received video"); });
  }
  gst_object_unref(branch_sink);
  (void)webrtc;
}

// The payloader's packets on their way to webrtcbin, each let on at its
// time. The payloader hands a picture over as one list; the list's packets
// are pushed on one by one from here, and those pushes pass this probe
// again as single buffers, already paced.
thread_local bool t_pushing_paced = false;

void FreePacerGate(gpointer data) { delete static_cast<std::shared_ptr<PacerGate>*>(data); }

GstPadProbeReturn OnPayloadedPackets(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  PacerGate& gate = **static_cast<std::shared_ptr<PacerGate>*>(data);
  if ((info->type & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
    if (t_pushing_paced) return GST_PAD_PROBE_OK;
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    return gate.WaitToSend(gst_buffer_get_size(buffer)) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
  }
  GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
  GstFlowReturn flow = GST_FLOW_OK;
  t_pushing_paced = true;
  const guint count = gst_buffer_list_length(list);
  for (guint i = 0; i < count && flow == GST_FLOW_OK; ++i) {
    GstBuffer* buffer = gst_buffer_list_get(list, i);
    if (!gate.WaitToSend(gst_buffer_get_size(buffer))) {
      flow = GST_FLOW_FLUSHING;
      break;
    }
    flow = gst_pad_push(pad, gst_buffer_ref(buffer));
  }
  t_pushing_paced = false;
  gst_buffer_list_unref(list);
  GST_PAD_PROBE_INFO_FLOW_RETURN(info) = flow;
  return GST_PAD_PROBE_HANDLED;
}

// A force-key-unit event on its way upstream: the far end asked for a key
// frame (PLI or FIR).
GstPadProbeReturn OnUpstreamEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (event != nullptr && gst_video_event_is_force_key_unit(event)) {
    auto* impl = static_cast<PeerState*>(data);
    if (impl->encoder != nullptr) impl->encoder->RequestKeyFrame();
  }
  return GST_PAD_PROBE_OK;
}

// The configured STUN and TURN servers and the candidate policy. False with
// the cause; the credential never appears in it.
bool ConfigureIceServers(GstElement* webrtc, const Peer::Settings& settings, std::string* error) {
  bool have_stun = false;
  bool have_turn = false;
  for (const IceServer& server : settings.ice_servers) {
    IceServerAddress address;
    if (!CheckIceServer(server, /*need_credentials=*/true, &address, error)) return false;
    const std::string host = address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
    const std::string where = host + ":" + std::to_string(address.port);
    if (address.scheme == "stuns") {
      *error = "ICE server \"" + server.url + "\": stuns: is not supported (use stun: or turns:)";
      return false;
    }
    if (address.scheme == "stun") {
      // webrtcbin takes one STUN server; a TURN server answers STUN too.
      if (!have_stun) g_object_set(webrtc, "stun-server", ("stun://" + where).c_str(), nullptr);
      have_stun = true;
      continue;
    }
    gchar* user = g_uri_escape_string(server.username.c_str(), nullptr, FALSE);
    gchar* credential = g_uri_escape_string(server.credential.c_str(), nullptr, FALSE);
    std::string url = address.scheme + "://" + user + ":" + credential + "@" + where;
    if (!address.transport.empty()) url += "?transport=" + address.transport;
    g_free(user);
    g_free(credential);
    gboolean added = FALSE;
    g_signal_emit_by_name(webrtc, "add-turn-server", url.c_str(), &added);
    std::fill(url.begin(), url.end(), '\0');
    if (!added) {
      *error = "ICE server \"" + server.url + "\": the media library refused it";
      return false;
    }
    have_turn = true;
  }
  if (settings.ice_transport == IceTransport::kRelay) {
    if (!have_turn) {
      *error = "relayed candidates only (--ice-transport relay) need a TURN server";
      return false;
    }
    g_object_set(webrtc, "ice-transport-policy", GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY, nullptr);
  }
  return true;
}

// The far end's RTCP feedback; keeps the bit rate of a REMB message
// ("REMB", SSRC count, 6-bit exponent, 18-bit mantissa). The message comes
// from the network: its length is checked before it is read.
void OnFeedback(GObject*, guint type, guint fbtype, guint, guint, GstBuffer* fci, gpointer data) {
  constexpr guint kPayloadSpecificFeedback = 206;
  constexpr guint kApplicationLayerFeedback = 15;
  if (type != kPayloadSpecificFeedback || fbtype != kApplicationLayerFeedback || fci == nullptr) return;
  GstMapInfo map;
  if (!gst_buffer_map(fci, &map, GST_MAP_READ)) return;
  if (map.size >= 8 && std::memcmp(map.data, "REMB", 4) == 0) {
    const unsigned exponent = map.data[5] >> 2;
    const uint32_t mantissa = (static_cast<uint32_t>(map.data[5] & 0x3u) << 16) |
                              (static_cast<uint32_t>(map.data[6]) << 8) | map.data[7];
    const double bits = std::ldexp(static_cast<double>(mantissa), static_cast<int>(exponent));
    static_cast<PeerState*>(data)->remb_kbps = bits / 1000.0;
  }
  gst_buffer_unmap(fci, &map);
}

// No UPnP discovery and no TCP candidates: only UDP host candidates.
void ConfigureIce(GstElement* webrtc) {
  GObject* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  if (ice == nullptr) return;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "ice-tcp") != nullptr) {
    g_object_set(ice, "ice-tcp", FALSE, nullptr);
  }
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent") != nullptr) {
    GObject* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    if (agent != nullptr) {
      g_object_set(agent, "upnp", FALSE, "ice-tcp", FALSE, nullptr);
      g_object_unref(agent);
    }
  }
  g_object_unref(ice);
}

}  // namespace

Peer::Peer(Settings settings, PeerCallbacks callbacks) : impl_(std::make_unique<PeerState>()) {
  impl_->settings = std::move(settings);
  impl_->link->callbacks = std::move(callbacks);
  impl_->link->on_picture = impl_->settings.on_picture;
  impl_->link->on_coded = impl_->settings.on_coded;
}

Peer::~Peer() {
  {
    std::lock_guard<std::mutex> lock(impl_->link->mutex);
    impl_->link->closed = true;
  }
  if (impl_->rtp_session != nullptr) {
    g_signal_handlers_disconnect_by_data(impl_->rtp_session, impl_.get());
    g_object_unref(impl_->rtp_session);
  }
  if (impl_->pipeline != nullptr) {
    // Stopped first: no streaming thread (the key frame probe) reaches the
    // encoder after this. The encoder's pushes into the stopped appsrc are
    // refused until it has stopped too.
    // The pacer's wait ends first, so that appsrc's streaming thread can
    // stop.
    if (impl_->pacer != nullptr) impl_->pacer->Stop();
    gst_element_set_state(impl_->pipeline, GST_STATE_NULL);
    impl_->encoder.reset();
    GstBus* bus = gst_element_get_bus(impl_->pipeline);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    if (impl_->appsrc != nullptr) gst_object_unref(impl_->appsrc);
    if (impl_->webrtc != nullptr) gst_object_unref(impl_->webrtc);
    gst_object_unref(impl_->pipeline);
  }
}

bool Peer::Start(std::string* error) {
  if (!EnsureGstreamer(error)) return false;
  const bool publisher = impl_->settings.role == Role::kPublisher;
  std::string description = publisher ? kPublisherPipeline : kSubscriberPipeline;
  GError* parse_error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &parse_error);
  if (pipeline == nullptr || parse_error != nullptr) {
    *error = std::string("media pipeline: ") + (parse_error != nullptr ? parse_error->message : "unknown");
    if (parse_error != nullptr) g_error_free(parse_error);
    if (pipeline != nullptr) gst_object_unref(pipeline);
    return false;
  }
  if (!GST_IS_PIPELINE(pipeline)) {
    // A description of one element gives that element alone.
    GstElement* element = pipeline;
    pipeline = gst_pipeline_new(nullptr);
    gst_bin_add(GST_BIN(pipeline), element);
  }
  impl_->pipeline = pipeline;
  impl_->webrtc = gst_bin_get_by_name(GST_BIN(pipeline), "webrtc");
  if (impl_->webrtc == nullptr) {
    *error = "media pipeline: no webrtcbin";
    return false;
  }
  ConfigureIce(impl_->webrtc);
  if (!ConfigureIceServers(impl_->webrtc, impl_->settings, error)) return false;
  {
    std::lock_guard<std::mutex> lock(impl_->link->mutex);
    impl_->link->relay_only = impl_->settings.ice_transport == IceTransport::kRelay;
  }

  GstBus* bus = gst_element_get_bus(pipeline);
  gst_bus_set_sync_handler(bus, OnBusMessage, LinkData(impl_->link), FreeLinkDataNotify);
  gst_object_unref(bus);

  g_signal_connect_data(impl_->webrtc, "on-ice-candidate", G_CALLBACK(OnIceCandidate),
                        LinkData(impl_->link), FreeLinkData, GConnectFlags(0));
  g_signal_connect_data(impl_->webrtc, "notify::ice-gathering-state", G_CALLBACK(OnGatheringState),
                        LinkData(impl_->link), FreeLinkData, GConnectFlags(0));
  g_signal_connect_data(impl_->webrtc, "notify::connection-state", G_CALLBACK(OnConnectionState),
                        LinkData(impl_->link), FreeLinkData, GConnectFlags(0));
  g_signal_connect_data(impl_->webrtc, "notify::ice-connection-state", G_CALLBACK(OnIceConnectionState),
                        LinkData(impl_->link), FreeLinkData, GConnectFlags(0));

  if (publisher) {
    impl_->appsrc = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstPad* source_pad = gst_element_get_static_pad(impl_->appsrc, "src");
    gst_pad_add_probe(source_pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, OnUpstreamEvent, impl_.get(), nullptr);
    gst_object_unref(source_pad);
    impl_->pacer = std::make_shared<PacerGate>(impl_->settings.bitrate_kbps);
    GstElement* payloader = gst_bin_get_by_name(GST_BIN(pipeline), "pay");
    GstPad* packets = gst_element_get_static_pad(payloader, "src");
    gst_pad_add_probe(packets, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      OnPayloadedPackets, new std::shared_ptr<PacerGate>(impl_->pacer), FreePacerGate);
    gst_object_unref(packets);
    gst_object_unref(payloader);
    ScreenEncoder::Settings encoding;
    encoding.max_kbps = impl_->settings.bitrate_kbps;
    encoding.max_fps = impl_->settings.max_fps;
    encoding.content = impl_->settings.content;
    GstElement* appsrc = impl_->appsrc;
    std::shared_ptr<CallbackLink> link = impl_->link;
    impl_->encoder = std::make_unique<ScreenEncoder>(
        encoding,
        [appsrc](const ScreenEncoder::Coded& coded) {
          GstBuffer* buffer = gst_buffer_new_memdup(coded.data.data(), coded.data.size());
          if (!coded.key_frame) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
          gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer);  // takes the buffer
        },
        [link](const std::string& reason) {
          link->With([&](PeerCallbacks& c) { if (c.on_failure) c.on_failure(reason); });
        },
        [pacer = impl_->pacer] { return pacer->WaitMs(); });
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_signal_emit_by_name(impl_->webrtc, "get-transceiver", 0, &transceiver);
    if (transceiver != nullptr) {
      // Known codec and stream id: the offer need not wait for the first
      // frame, and it names the stream (a=ssrc), which the server needs to
      // accept its packets.
      const guint ssrc = g_random_int_range(1, G_MAXINT32);
      GstElement* payloader = gst_bin_get_by_name(GST_BIN(pipeline), "pay");
      g_object_set(payloader, "ssrc", ssrc, nullptr);
      gst_object_unref(payloader);
      const std::string caps_text =
          "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000,ssrc=(uint)" +
          std::to_string(ssrc);
      GstCaps* codec = gst_caps_from_string(caps_text.c_str());
      g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                   "codec-preferences", codec, nullptr);
      gst_caps_unref(codec);
      gst_object_unref(transceiver);
    }
    g_signal_connect_data(impl_->webrtc, "on-negotiation-needed", G_CALLBACK(OnNegotiationNeeded),
                          LinkData(impl_->link), FreeLinkData, GConnectFlags(0));
  } else {
    g_signal_connect(impl_->webrtc, "pad-added", G_CALLBACK(OnPadAdded), impl_.get());
  }
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    *error = "the media pipeline could not start";
    return false;
  }
  return true;
}

bool Peer::SetRemoteDescription(const std::string& sdp, std::string* error) {
  GstSDPMessage* message = nullptr;
  gst_sdp_message_new(&message);
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp.data()),
                                   static_cast<guint>(sdp.size()), message) != GST_SDP_OK) {
    gst_sdp_message_free(message);
    *error = "the far end's session description does not parse";
    return false;
  }
  const bool publisher = impl_->settings.role == Role::kPublisher;
  if (publisher) {
    // webrtcbin takes an answer only once its offer is in place.
    CallbackLink& link = *impl_->link;
    std::unique_lock<std::mutex> lock(link.mutex);
    if (!link.local_applied_changed.wait_for(lock, kLocalDescriptionLimit,
                                             [&] { return link.local_applied; })) {
      gst_sdp_message_free(message);
      *error = "the own offer was not applied in time for the far end's answer";
      return false;
    }
  }
  GstWebRTCSessionDescription* description = gst_webrtc_session_description_new(
      publisher ? GST_WEBRTC_SDP_TYPE_ANSWER : GST_WEBRTC_SDP_TYPE_OFFER, message);
  GstPromise* promise = gst_promise_new();
  g_signal_emit_by_name(impl_->webrtc, "set-remote-description", description, promise);
  const GstPromiseResult result = gst_promise_wait(promise);
  const GstStructure* reply = gst_promise_get_reply(promise);
  GError* set_error = nullptr;
  if (reply != nullptr) gst_structure_get(reply, "error", G_TYPE_ERROR, &set_error, nullptr);
  gst_promise_unref(promise);
  gst_webrtc_session_description_free(description);
  if (result != GST_PROMISE_RESULT_REPLIED || set_error != nullptr) {
    *error = std::string("the far end's session description was refused") +
             (set_error != nullptr ? std::string(": ") + set_error->message : std::string());
    if (set_error != nullptr) g_error_free(set_error);
    return false;
  }
  if (!publisher) CreateDescription(impl_->webrtc, impl_->link, /*answer=*/true);
  return true;
}

void Peer::PushI420(int width, int height, const uint8_t* const planes[3], const int strides[3]) {
  if (impl_->encoder == nullptr || width <= 0 || height <= 0) return;
  media::I420Picture picture;
  picture.width = width;
  picture.height = height;
  for (int plane = 0; plane < 3; ++plane) {
    picture.planes[plane] = planes[plane];
    picture.strides[plane] = strides[plane];
  }
  impl_->encoder->Push(picture);
}

bool Peer::PushUnchanged() {
  return impl_->encoder != nullptr && impl_->encoder->PushUnchanged();
}

void Peer::SetTargetBitrate(int kbps) {
  kbps = std::clamp(kbps, 1, std::max(impl_->settings.bitrate_kbps, 1));
  if (impl_->encoder != nullptr) impl_->encoder->SetTargetKbps(kbps);
  if (impl_->pacer != nullptr) impl_->pacer->SetTargetKbps(kbps);
}

namespace {

// The RTP session inside webrtcbin exists once the descriptions are applied;
// its feedback signal is taken up at the first statistics after that.
void ListenForFeedback(PeerState* impl) {
  if (impl->rtp_session != nullptr || impl->webrtc == nullptr) return;
  GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(impl->webrtc), "rtpbin");
  if (rtpbin == nullptr) return;
  GObject* session = nullptr;
  g_signal_emit_by_name(rtpbin, "get-internal-session", 0u, &session);
  gst_object_unref(rtpbin);
  if (session == nullptr) return;
  impl->rtp_session = session;
  g_signal_connect(session, "on-feedback-rtcp", G_CALLBACK(OnFeedback), impl);
}

// The latest receiver report on the stream sent, from the RTP session's own
// record of its sources: the counts sent are on the session's own sending
// source (the one that has sent the most, should there be more than one),
// the report's block on the source that sent the report (the server), under
// the sending source's SSRC.
ArrivedRate::Sample LatestReceiverReport(GObject* session) {
  ArrivedRate::Sample sample;
  if (session == nullptr) return sample;
  GstStructure* stats = nullptr;
  g_object_get(session, "stats", &stats, nullptr);
  if (stats == nullptr) return sample;
  std::unique_ptr<GstStructure, decltype(&gst_structure_free)> owned(stats, gst_structure_free);
  const GValue* sources = gst_structure_get_value(stats, "source-stats");
  // The session keeps its sources in a GValueArray, deprecated but the
  // type it hands out.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (sources == nullptr || !G_VALUE_HOLDS(sources, g_value_array_get_type())) return sample;
  GValueArray* array = static_cast<GValueArray*>(g_value_get_boxed(sources));
  std::vector<const GstStructure*> entries;
  for (guint i = 0; array != nullptr && i < array->n_values; ++i) {
    const GValue* value = g_value_array_get_nth(array, i);
    if (GST_VALUE_HOLDS_STRUCTURE(value)) entries.push_back(gst_value_get_structure(value));
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
  guint own_ssrc = 0;
  bool sending = false;
  for (const GstStructure* source : entries) {
    gboolean internal = FALSE;
    guint ssrc = 0;
    guint64 octets = 0, packets = 0;
    if (!gst_structure_get_boolean(source, "internal", &internal) || !internal) continue;
    if (!gst_structure_get(source, "ssrc", G_TYPE_UINT, &ssrc, "octets-sent", G_TYPE_UINT64, &octets, "packets-sent",
                           G_TYPE_UINT64, &packets, nullptr)) {
      continue;
    }
    if (sending && packets <= sample.packets_sent) continue;
    sending = true;
    own_ssrc = ssrc;
    sample.octets_sent = octets;
    sample.packets_sent = packets;
  }
  if (!sending) return sample;
  for (const GstStructure* source : entries) {
    gboolean internal = TRUE, have_rb = FALSE;
    guint rb_ssrc = 0, highest = 0, lsr = 0, dlsr = 0;
    gint lost = 0;
    if (!gst_structure_get_boolean(source, "internal", &internal) || internal) continue;
    if (!gst_structure_get_boolean(source, "have-rb", &have_rb) || !have_rb) continue;
    if (!gst_structure_get(source, "rb-ssrc", G_TYPE_UINT, &rb_ssrc, "rb-exthighestseq", G_TYPE_UINT, &highest,
                           "rb-packetslost", G_TYPE_INT, &lost, "rb-lsr", G_TYPE_UINT, &lsr, "rb-dlsr", G_TYPE_UINT,
                           &dlsr, nullptr) ||
        rb_ssrc != own_ssrc) {
      continue;
    }
    sample.have_report = true;
    sample.highest_seq = highest;
    sample.lost = lost;
    sample.lsr = lsr;
    sample.dlsr = dlsr;
    break;
  }
  return sample;
}

}  // namespace

PeerStats Peer::Stats() {
  PeerStats stats;
  if (impl_->encoder != nullptr) {
    const ScreenEncoder::Counters counters = impl_->encoder->TakeCounters();
    stats.frames = counters.frames;
    stats.bytes = counters.bytes;
    stats.encode_ms = counters.encode_ms;
    stats.dropped = counters.dropped;
    stats.held = counters.held;
    stats.unchanged = counters.unchanged;
    stats.target_kbps = counters.target_kbps;
    stats.send_fps = counters.fps;
    stats.send_width = counters.width;
    stats.send_height = counters.height;
    ListenForFeedback(impl_.get());
    stats.remb_kbps = impl_->remb_kbps;
    stats.receiver_report = LatestReceiverReport(impl_->rtp_session);
  } else {
    std::lock_guard<std::mutex> lock(impl_->stats_mutex);
    stats.frames = impl_->frames;
    stats.bytes = impl_->bytes;
  }
  if (impl_->webrtc == nullptr) return stats;
  GstPromise* promise = gst_promise_new();
  g_signal_emit_by_name(impl_->webrtc, "get-stats", nullptr, promise);
  if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
    const GstStructure* reply = gst_promise_get_reply(promise);
    const int fields = reply != nullptr ? gst_structure_n_fields(reply) : 0;
    for (int i = 0; i < fields; ++i) {
      const GValue* value = gst_structure_get_value(reply, gst_structure_nth_field_name(reply, i));
      if (!GST_VALUE_HOLDS_STRUCTURE(value)) continue;
      const GstStructure* entry = gst_value_get_structure(value);
      GstWebRTCStatsType type;
      if (!gst_structure_get(entry, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr)) continue;
      if (type == GST_WEBRTC_STATS_OUTBOUND_RTP) {
        guint64 sent = 0;
        if (gst_structure_get_uint64(entry, "packets-sent", &sent)) stats.packets_sent = sent;
        continue;
      }
      if (type != GST_WEBRTC_STATS_REMOTE_INBOUND_RTP) continue;
      double rtt = 0;
      if (gst_structure_get_double(entry, "round-trip-time", &rtt)) stats.rtt_ms = rtt * 1000.0;
      gint64 lost64 = 0;
      gint lost = 0;
      if (gst_structure_get_int64(entry, "packets-lost", &lost64)) {
        stats.packets_lost = lost64;
      } else if (gst_structure_get_int(entry, "packets-lost", &lost)) {
        stats.packets_lost = lost;
      }
    }
  }
  gst_promise_unref(promise);
  return stats;
}

}  // namespace webrtc
}  // namespace vexa
}  // namespace talvor
