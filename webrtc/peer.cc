// webrtcbin pipelines of the publisher and the subscriber.
#define GST_USE_UNSTABLE_API
#include "webrtc/peer.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "base/internal/sanitizer/leak_suppressions.h"

namespace talvor {
namespace vexa {
namespace webrtc {
namespace {

using Clock = std::chrono::steady_clock;

// How long the far end's answer waits for the own offer to be applied; it is
// a step inside webrtcbin, slow only on a starved machine.
constexpr std::chrono::seconds kLocalDescriptionLimit{10};

// Screen content in real time: one thread, constant bit rate, no look-ahead,
// a key frame at least every 10 s and at once when the far end asks
// (webrtcbin turns PLI/FIR into a key-unit request). The leaky queues drop a
// frame while the encoder is busy rather than let frames pile up.
//
// The speed is fixed (a negative cpu-used): with a positive one libvpx picks
// its speed from its own encode times, climbs to its fastest settings as soon
// as the machine gets busy, and at those settings (speed 6 and up) and a high
// quantizer a still screen costs about 40 kB a frame (10 Mbit/s at 1080p)
// instead of a few hundred bytes, which then keeps the quantizer high. A
// large static threshold (libvpx's encode breakout: a macroblock whose
// prediction error is below it is skipped; never below a threshold that
// grows with the quantizer) is what lets the fastest speed code a still
// screen as still; a change of a few pixels by a few levels is let go until
// the next change nearby or the next key frame.
constexpr const char kPublisherPipeline[] =
    "appsrc name=src is-live=true format=time do-timestamp=true block=false "
    "  leaky-type=downstream max-buffers=1 "
    "! queue leaky=downstream max-size-buffers=1 max-size-bytes=0 max-size-time=0 "
    "! vp8enc name=enc deadline=1 cpu-used=-16 end-usage=cbr threads=1 lag-in-frames=0 "
    "  keyframe-max-dist=300 error-resilient=default undershoot=95 buffer-size=1000 "
    "  buffer-initial-size=500 buffer-optimal-size=600 static-threshold=10000 "
    "! rtpvp8pay name=pay picture-id-mode=15-bit mtu=1200 "
    "! application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000 "
    "! webrtcbin name=webrtc bundle-policy=max-bundle";

constexpr const char kSubscriberPipeline[] =
    "webrtcbin name=webrtc bundle-policy=max-bundle latency=50";

constexpr const char kDecodeBranch[] =
    "queue name=rtpq ! rtpvp8depay name=depay ! vp8dec ! videoconvert "
    "! video/x-raw,format=I420 ! appsink name=sink sync=false max-buffers=4 drop=false";

std::string SdpText(GstWebRTCSessionDescription* description) {
  gchar* text = gst_sdp_message_as_text(description->sdp);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

}  // namespace

bool EnsureGstreamer(std::string* error) {
  static std::once_flag once;
  static bool ok = false;
  static std::string missing;
  std::call_once(once, [] {
    GError* init_error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &init_error)) {
      missing = std::string("GStreamer could not start: ") +
                (init_error != nullptr ? init_error->message : "unknown reason");
      if (init_error != nullptr) g_error_free(init_error);
      return;
    }
    for (const char* name : {"webrtcbin", "vp8enc", "vp8dec", "rtpvp8pay", "rtpvp8depay",
                             "nicesrc", "appsrc", "appsink", "videoconvert", "dtlssrtpenc"}) {
      GstElementFactory* factory = gst_element_factory_find(name);
      if (factory == nullptr) {
        missing += missing.empty() ? "GStreamer elements missing: " : ", ";
        missing += name;
      } else {
        gst_object_unref(factory);
      }
    }
    ok = missing.empty();
  });
  if (!ok) *error = missing;
  return ok;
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

  template <typename F>
  void With(F&& f) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!closed) f(callbacks);
  }
};

struct PeerState {
  Peer::Settings settings;
  std::shared_ptr<CallbackLink> link = std::make_shared<CallbackLink>();
  GstElement* pipeline = nullptr;
  GstElement* webrtc = nullptr;
  GstElement* appsrc = nullptr;

  std::mutex caps_mutex;
  int caps_width = 0;
  int caps_height = 0;
  GstVideoInfo info;

  std::mutex stats_mutex;
  uint64_t frames = 0;
  uint64_t bytes = 0;
  std::map<GstClockTime, Clock::time_point> encode_started;
  double encode_ms_sum = 0;
  uint64_t encode_count = 0;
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
  LinkOf(data).With([&](PeerCallbacks& c) { if (c.on_candidate) c.on_candidate(static_cast<int>(mline), text); });
}

void OnGatheringState(GstElement* webrtc, GParamSpec*, gpointer data) {
  GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
  g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
  if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return;
  LinkOf(data).With([&](PeerCallbacks& c) { if (c.on_gathering_done) c.on_gathering_done(); });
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

// Adds the decode branch for a new RTP pad of the subscriber's webrtcbin.
void OnPadAdded(GstElement* webrtc, GstPad* pad, gpointer data) {
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  PeerState* impl = static_cast<PeerState*>(data);
  GError* error = nullptr;
  GstElement* branch = gst_parse_bin_from_description(kDecodeBranch, TRUE, &error);
  if (branch == nullptr) {
    std::string reason = std::string("decode branch: ") + (error != nullptr ? error->message : "");
    if (error != nullptr) g_error_free(error);
    impl->link->With([&](PeerCallbacks& c) { if (c.on_failure) c.on_failure(reason); });
    return;
  }
  GstElement* sink = gst_bin_get_by_name(GST_BIN(branch), "sink");
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = OnSample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, LinkData(impl->link), FreeLinkDataNotify);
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

GstPadProbeReturn OnEncoderInput(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* impl = static_cast<PeerState*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  std::lock_guard<std::mutex> lock(impl->stats_mutex);
  if (impl->encode_started.size() > 64) impl->encode_started.clear();
  impl->encode_started[GST_BUFFER_PTS(buffer)] = Clock::now();
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn OnEncoderOutput(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* impl = static_cast<PeerState*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  const auto now = Clock::now();
  std::lock_guard<std::mutex> lock(impl->stats_mutex);
  ++impl->frames;
  impl->bytes += gst_buffer_get_size(buffer);
  auto it = impl->encode_started.find(GST_BUFFER_PTS(buffer));
  if (it != impl->encode_started.end()) {
    impl->encode_ms_sum += std::chrono::duration<double, std::milli>(now - it->second).count();
    ++impl->encode_count;
    impl->encode_started.erase(impl->encode_started.begin(), std::next(it));
  }
  return GST_PAD_PROBE_OK;
}

void AddProbe(GstElement* element, const char* pad_name, GstPadProbeCallback callback, gpointer data) {
  GstPad* pad = gst_element_get_static_pad(element, pad_name);
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, callback, data, nullptr);
  gst_object_unref(pad);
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
}

Peer::~Peer() {
  {
    std::lock_guard<std::mutex> lock(impl_->link->mutex);
    impl_->link->closed = true;
  }
  if (impl_->pipeline != nullptr) {
    gst_element_set_state(impl_->pipeline, GST_STATE_NULL);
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
  if (publisher) {
    const std::string rate = "target-bitrate=" + std::to_string(impl_->settings.bitrate_kbps * 1000) + " ";
    description.insert(description.find("deadline=1"), rate);
  }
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
    GstElement* encoder = gst_bin_get_by_name(GST_BIN(pipeline), "enc");
    AddProbe(encoder, "sink", OnEncoderInput, impl_.get());
    AddProbe(encoder, "src", OnEncoderOutput, impl_.get());
    gst_object_unref(encoder);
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
  if (impl_->appsrc == nullptr || width <= 0 || height <= 0) return;
  GstVideoInfo info;
  {
    std::lock_guard<std::mutex> lock(impl_->caps_mutex);
    if (width != impl_->caps_width || height != impl_->caps_height) {
      gst_video_info_set_format(&impl_->info, GST_VIDEO_FORMAT_I420, static_cast<guint>(width),
                                static_cast<guint>(height));
      GstCaps* caps = gst_video_info_to_caps(&impl_->info);
      gst_app_src_set_caps(GST_APP_SRC(impl_->appsrc), caps);
      gst_caps_unref(caps);
      impl_->caps_width = width;
      impl_->caps_height = height;
    }
    info = impl_->info;
  }
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
  GstVideoFrame frame;
  if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_WRITE)) {
    gst_buffer_unref(buffer);
    return;
  }
  for (int plane = 0; plane < 3; ++plane) {
    const int rows = plane == 0 ? height : (height + 1) / 2;
    const int bytes = plane == 0 ? width : (width + 1) / 2;
    auto* out = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
    const int out_stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
    for (int row = 0; row < rows; ++row) {
      std::memcpy(out + static_cast<size_t>(row) * out_stride,
                  planes[plane] + static_cast<size_t>(row) * strides[plane], static_cast<size_t>(bytes));
    }
  }
  gst_video_frame_unmap(&frame);
  gst_app_src_push_buffer(GST_APP_SRC(impl_->appsrc), buffer);  // takes the buffer
}

PeerStats Peer::Stats() {
  PeerStats stats;
  {
    std::lock_guard<std::mutex> lock(impl_->stats_mutex);
    stats.frames = impl_->frames;
    stats.bytes = impl_->bytes;
    stats.encode_ms = impl_->encode_count > 0 ? impl_->encode_ms_sum / impl_->encode_count : 0;
    impl_->encode_ms_sum = 0;
    impl_->encode_count = 0;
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
