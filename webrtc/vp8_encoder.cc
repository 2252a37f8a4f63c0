// libvpx's VP8 encoder behind Vp8Encoder.
#include "webrtc/vp8_encoder.h"

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>

namespace talvor {
namespace vexa {
namespace webrtc {
namespace {

// Rate control's buffer model, in milliseconds of the target rate: the
// encoder never plans for more than 1 s buffered.
constexpr unsigned kBufferMs = 1000;
// The level the buffer model starts from: half of kBufferMs, so a new encoder begins with neither
// an empty nor a full buffer.
constexpr unsigned kBufferInitialMs = 500;
constexpr unsigned kMinQuantizer = 2;

// Joins `what`, libvpx's general error text and, when there is one, its detail. It reads the
// context, so call it while the Codec is still alive.
std::string CodecError(vpx_codec_ctx_t* codec, const char* what) {
  std::string text = std::string(what) + ": " + vpx_codec_error(codec);
  const char* detail = vpx_codec_error_detail(codec);
  if (detail != nullptr) text += std::string(" (") + detail + ")";
  return text;
}

}  // namespace

// One libvpx instance with what is needed to keep it running: the config is kept because ApplyRate
// changes a few fields and hands the whole struct back, and the size tells Encode when a new
// instance is due. The context starts zeroed, so destroying a Codec whose init was never reached
// does no harm.
struct Vp8Encoder::Codec {
  vpx_codec_ctx_t context{};
  vpx_codec_enc_cfg_t config{};
  int width = 0;
  int height = 0;
  ~Codec() { vpx_codec_destroy(&context); }
};

Vp8Encoder::Vp8Encoder(Settings settings) : settings_(settings) {}

Vp8Encoder::~Vp8Encoder() = default;

// Only notes the change; the next Encode applies it. Three derived values depend on the cap:
// MaxQuantizer, DropFrameThreshold and MaxIntraPercent. A negative cap counts as 0, no cap.
void Vp8Encoder::SetPictureCap(int max_kbit) {
  max_kbit = std::max(max_kbit, 0);
  if (max_kbit == picture_cap_kbit_) return;
  picture_cap_kbit_ = max_kbit;
  rate_changed_ = true;
}

// The lower clamp of 8 keeps the maximum above kMinQuantizer whatever the settings say.
unsigned Vp8Encoder::MaxQuantizer() const {
  return picture_cap_kbit_ > 0 ? 63u : static_cast<unsigned>(std::clamp(settings_.max_quantizer, 8, 63));
}

unsigned Vp8Encoder::DropFrameThreshold() const {
  // Under a cap every picture handed in is coded, coarsely if need be: a
  // picture let go leaves a longer way for the next one (text that scrolled
  // further), which then costs more and is let go in turn, until the share
  // sends one picture of a whole new screen a second.
  return picture_cap_kbit_ > 0 ? 0u : std::min(settings_.drop_frame_threshold, 100u);
}

// The largest key frame, in percent of one picture's average budget. With a cap of 125 kbit at 500
// kbit/s and 30 fps: 125 * 30 * 100 / 500 = 750. Without a cap, a 600 ms optimal buffer at 30 fps
// gives 300 * 30 / 10 = 900; at 5 fps the 150 is raised to 300.
unsigned Vp8Encoder::MaxIntraPercent() const {
  const unsigned fps = static_cast<unsigned>(std::max(settings_.fps, 1));
  if (picture_cap_kbit_ > 0) {
    // The cap as a share of one picture's budget (bitrate / fps).
    const uint64_t percent = static_cast<uint64_t>(picture_cap_kbit_) * fps * 100 /
                             static_cast<uint64_t>(std::max(settings_.bitrate_kbps, 1));
    // At least one picture's budget: a 10 kbit cap at 500 kbit/s and 30 fps gives 60, raised to
    // 100. A 0 must not get through, since libvpx takes it as no limit.
    return static_cast<unsigned>(std::clamp<uint64_t>(percent, 100, 10000));
  }
  // A key frame may take this share of a picture's budget (percent): half
  // the optimal buffer, so that one does not stall the pictures after it.
  return std::max(std::min(settings_.buffer_optimal_ms, kBufferMs) / 2 * fps / 10, 300u);
}

void Vp8Encoder::SetRate(int bitrate_kbps, int fps) {
  bitrate_kbps = std::max(bitrate_kbps, 1);
  fps = std::max(fps, 1);
  // Returning early leaves rate_changed_ as it is, so a change still waiting for the next picture
  // is not lost.
  if (bitrate_kbps == settings_.bitrate_kbps && fps == settings_.fps) return;
  settings_.bitrate_kbps = bitrate_kbps;
  settings_.fps = fps;
  rate_changed_ = true;
}

// Builds the encoder in a local and installs it only once every step succeeded. After a failure
// codec_ is null, so the next Encode tries to open again.
bool Vp8Encoder::Open(int width, int height, std::string* error) {
  codec_.reset();
  auto codec = std::make_unique<Codec>();
  vpx_codec_enc_cfg_t& config = codec->config;
  vpx_codec_err_t result = vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &config, 0);
  if (result != VPX_CODEC_OK) {
    *error = std::string("VP8 encoder defaults: ") + vpx_codec_err_to_string(result);
    return false;
  }
  config.g_w = static_cast<unsigned>(width);
  config.g_h = static_cast<unsigned>(height);
  config.g_timebase = {1, 1000};  // milliseconds
  config.g_threads = 1;
  // With no look-ahead, a picture's packet comes out of the same encode call; Encode relies on
  // this when it reads no output as a dropped picture.
  config.g_lag_in_frames = 0;
  config.g_pass = VPX_RC_ONE_PASS;
  config.g_error_resilient = settings_.error_resilient ? VPX_ERROR_RESILIENT_DEFAULT : 0;
  config.rc_end_usage = VPX_CBR;
  config.rc_target_bitrate = static_cast<unsigned>(settings_.bitrate_kbps);
  config.rc_min_quantizer = kMinQuantizer;
  config.rc_max_quantizer = MaxQuantizer();
  config.rc_undershoot_pct = 100;
  config.rc_overshoot_pct = 15;
  config.rc_buf_sz = kBufferMs;
  config.rc_buf_initial_sz = kBufferInitialMs;
  config.rc_buf_optimal_sz = std::min(settings_.buffer_optimal_ms, kBufferMs);
  config.rc_dropframe_thresh = DropFrameThreshold();
  // libvpx may not change the coded size by itself; the size changes only when the caller passes
  // another one.
  config.rc_resize_allowed = 0;
  config.kf_mode = VPX_KF_AUTO;
  config.kf_min_dist = 0;
  config.kf_max_dist = static_cast<unsigned>(std::max(settings_.key_frame_interval, 1));
  result = vpx_codec_enc_init(&codec->context, vpx_codec_vp8_cx(), &config, 0);
  if (result != VPX_CODEC_OK) {
    *error = CodecError(&codec->context, "VP8 encoder could not start");
    return false;
  }
  // The chain stops at the first refused control, so the error text describes that one.
  const bool controls_ok =
      vpx_codec_control(&codec->context, VP8E_SET_CPUUSED, -std::clamp(settings_.speed, 4, 16)) == VPX_CODEC_OK &&
      vpx_codec_control(&codec->context, VP8E_SET_SCREEN_CONTENT_MODE,
                        std::clamp(settings_.screen_content_mode, 0, 2)) == VPX_CODEC_OK &&
      vpx_codec_control(&codec->context, VP8E_SET_STATIC_THRESHOLD, settings_.static_threshold) == VPX_CODEC_OK &&
      vpx_codec_control(&codec->context, VP8E_SET_NOISE_SENSITIVITY, 0u) == VPX_CODEC_OK &&
      vpx_codec_control(&codec->context, VP8E_SET_MAX_INTRA_BITRATE_PCT, MaxIntraPercent()) == VPX_CODEC_OK;
  if (!controls_ok) {
    *error = CodecError(&codec->context, "VP8 encoder settings refused");
    return false;
  }
  codec->width = width;
  codec->height = height;
  codec_ = std::move(codec);
  // The config above was filled from the current settings and cap, so nothing is left to apply.
  rate_changed_ = false;
  return true;
}

// Changes the running encoder in place, which keeps its reference frames and so needs no key
// frame. The picture rate has no config field here: it acts through MaxIntraPercent and the
// duration Encode passes. The flag is cleared only after both calls succeed, so a refused change
// is tried again with the next picture.
bool Vp8Encoder::ApplyRate(std::string* error) {
  codec_->config.rc_target_bitrate = static_cast<unsigned>(settings_.bitrate_kbps);
  codec_->config.rc_max_quantizer = MaxQuantizer();
  codec_->config.rc_dropframe_thresh = DropFrameThreshold();
  const vpx_codec_err_t result = vpx_codec_enc_config_set(&codec_->context, &codec_->config);
  if (result != VPX_CODEC_OK ||
      vpx_codec_control(&codec_->context, VP8E_SET_MAX_INTRA_BITRATE_PCT, MaxIntraPercent()) != VPX_CODEC_OK) {
    *error = CodecError(&codec_->context, "VP8 encoder refused the new rate");
    return false;
  }
  rate_changed_ = false;
  return true;
}

Vp8Encoder::Outcome Vp8Encoder::Encode(const media::I420Picture& picture, int64_t time_ms, bool force_key_frame,
                                       Output* output, std::string* error) {
  // Cleared before any check, so a failed or dropped picture never leaves the previous one's bytes
  // in a reused Output.
  output->data.clear();
  output->key_frame = false;
  // VP8 stores each dimension in 14 bits, hence 16383.
  if (picture.width <= 0 || picture.height <= 0 || picture.width > 16383 || picture.height > 16383) {
    *error = "VP8 cannot code a " + std::to_string(picture.width) + "x" + std::to_string(picture.height) +
             " picture";
    return Outcome::kFailed;
  }
  // A new size needs a new encoder, whose first picture is a key frame as it has nothing to refer
  // to. Open already takes in a pending rate, so ApplyRate runs only for an encoder that is kept.
  if (codec_ == nullptr || codec_->width != picture.width || codec_->height != picture.height) {
    if (!Open(picture.width, picture.height, error)) return Outcome::kFailed;
  } else if (rate_changed_ && !ApplyRate(error)) {
    return Outcome::kFailed;
  }
  vpx_image_t image;
  // Wraps the caller's memory without copying. The wrap assumes three planes in one block with
  // tight strides, so the loop below puts in the real pointers and strides.
  vpx_img_wrap(&image, VPX_IMG_FMT_I420, static_cast<unsigned>(picture.width),
               static_cast<unsigned>(picture.height), 1, const_cast<uint8_t*>(picture.planes[0]));
  for (int plane = 0; plane < 3; ++plane) {
    image.planes[plane] = const_cast<uint8_t*>(picture.planes[plane]);
    image.stride[plane] = picture.strides[plane];
  }
  // In the milliseconds of g_timebase: 33 at 30 fps.
  const unsigned long duration = static_cast<unsigned long>(1000 / std::max(settings_.fps, 1));
  vpx_enc_frame_flags_t flags = force_key_frame ? VPX_EFLAG_FORCE_KF : 0;
  // Neither predicts from the golden frame nor refreshes it.
  if (!settings_.use_golden) flags |= VP8_EFLAG_NO_REF_GF | VP8_EFLAG_NO_UPD_GF;
  const vpx_codec_err_t result =
      vpx_codec_encode(&codec_->context, &image, time_ms, duration, flags, VPX_DL_REALTIME);
  if (result != VPX_CODEC_OK) {
    *error = CodecError(&codec_->context, "VP8 encoding failed");
    return Outcome::kFailed;
  }
  vpx_codec_iter_t iterator = nullptr;
  // The packet's memory belongs to the codec, so the bytes are copied out. The key flag is read
  // from the packet because libvpx may also choose a key frame nobody asked for.
  while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&codec_->context, &iterator)) {
    if (packet->kind != VPX_CODEC_CX_FRAME_PKT) continue;
    const auto* bytes = static_cast<const uint8_t*>(packet->data.frame.buf);
    output->data.insert(output->data.end(), bytes, bytes + packet->data.frame.sz);
    output->key_frame = output->key_frame || (packet->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
  }
  if (output->data.empty()) return Outcome::kDropped;
  int quantizer = -1;
  // The picture is already coded, so a refused query does not fail it; output->quantizer then
  // keeps its earlier value.
  if (vpx_codec_control(&codec_->context, VP8E_GET_LAST_QUANTIZER_64, &quantizer) == VPX_CODEC_OK) {
    output->quantizer = quantizer;
  }
  return Outcome::kEncoded;
}

}  // namespace webrtc
}  // namespace vexa
}  // namespace talvor
