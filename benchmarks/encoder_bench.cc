// vexa_encoder_bench: the publisher's VP8 encoder (Vp8Encoder, libvpx in
// screen-content mode) beside GStreamer's vp8enc with the settings the
// publisher used before, on the same frames of the text pattern: scrolling
// text, then a still screen. Rounds alternate between the two (the machine
// is shared and noisy); each round codes the same frames afresh.
//
//   vexa_encoder_bench [--rounds N] [--seconds S] [--width W --height H]
//                      [--kbps K] [--fps F] [--picture-caps 1]
//
// Per encoder it prints: the bit rate of every 5-second window of the
// pictures' own time (against the target), the luma PSNR of the decoded
// pictures against their source (p10, p50), pictures dropped, CPU time per
// picture (p50, p90, over all rounds; the process's CPU around each encode
// call, so the baseline's streaming thread counts too) and what that is as a
// share of one core at F pictures a second. Then the still screen: CPU per
// picture of each encoder for a picture that does not change, and of the
// share's check that skips it (copy in and compare).
//
// --picture-caps 1 measures instead the size of each coded picture of the
// scrolling text (scrolling at F pictures a second) at shares of K that a
// narrow link leaves, at the picture rate detail mode aims at there, with
// and without the share's picture cap (ScreenEncoder::kMaxPictureMs of the
// target), a key frame every 5 s as viewers ask for them.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "benchmarks/proc_stats.h"
#include "tests/webrtc/vp8_decoder.h"
#include "text_pattern.h"
#include "webrtc/rate_controller.h"
#include "webrtc/screen_encoder.h"
#include "webrtc/vp8_encoder.h"

namespace {

using talvor::vexa::webrtc::I420Buffer;
using talvor::vexa::webrtc::Vp8Encoder;
namespace media = talvor::vexa::media;
namespace pattern = talvor::vexa::pattern;

struct Options {
  bool picture_caps = false;
  int rounds = 3;
  int seconds = 10;
  int width = 1920;
  int height = 1080;
  int kbps = 2000;
  int fps = 30;
};

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(share * static_cast<double>(values.size() - 1))];
}

// One encoder under test: codes a picture shown at `time_ms` into `out`
// (empty when dropped).
class Coder {
 public:
  virtual ~Coder() = default;
  virtual bool Code(const VexaVideoFrame& frame, int64_t time_ms, std::vector<uint8_t>* out) = 0;
};

class OwnCoder : public Coder {
 public:
  OwnCoder(int kbps, int fps) : encoder_(Settings(kbps, fps)) {}
  bool Code(const VexaVideoFrame& frame, int64_t time_ms, std::vector<uint8_t>* out) override {
    Vp8Encoder::Output output;
    std::string error;
    if (encoder_.Encode(media::ViewOf(frame), time_ms, false, &output, &error) == Vp8Encoder::Outcome::kFailed) {
      std::fprintf(stderr, "vexa_encoder_bench: %s\n", error.c_str());
      return false;
    }
    out->swap(output.data);
    return true;
  }

 private:
  static Vp8Encoder::Settings Settings(int kbps, int fps) {
    Vp8Encoder::Settings settings;
    settings.bitrate_kbps = kbps;
    settings.fps = fps;
    settings.max_quantizer = 48;  // the share's "detail"
    return settings;
  }
  Vp8Encoder encoder_;
};

// GStreamer's vp8enc with the publisher's earlier settings, driven one
// picture at a time.
class GstCoder : public Coder {
 public:
  GstCoder(int width, int height, int kbps, int fps) {
    const std::string description =
        "appsrc name=src format=time caps=video/x-raw,format=I420,width=" + std::to_string(width) +
        ",height=" + std::to_string(height) + ",framerate=" + std::to_string(fps) +
        "/1 ! vp8enc target-bitrate=" + std::to_string(kbps * 1000) +
        " deadline=1 cpu-used=-16 end-usage=cbr threads=1 lag-in-frames=0 keyframe-max-dist=300 "
        "error-resilient=default undershoot=95 buffer-size=1000 buffer-initial-size=500 "
        "buffer-optimal-size=600 static-threshold=10000 ! appsink name=sink sync=false";
    GError* error = nullptr;
    pipeline_ = gst_parse_launch(description.c_str(), &error);
    if (error != nullptr) {
      std::fprintf(stderr, "vexa_encoder_bench: %s\n", error->message);
      std::exit(1);
    }
    source_ = gst_bin_get_by_name(GST_BIN(pipeline_), "src");
    sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  }
  ~GstCoder() override {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(source_);
    gst_object_unref(sink_);
    gst_object_unref(pipeline_);
  }
  bool Code(const VexaVideoFrame& frame, int64_t time_ms, std::vector<uint8_t>* out) override {
    const size_t bytes = frame.plane_lengths[0] + frame.plane_lengths[1] + frame.plane_lengths[2];
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    gst_buffer_fill(buffer, 0, frame.planes[0], frame.plane_lengths[0]);
    gst_buffer_fill(buffer, frame.plane_lengths[0], frame.planes[1], frame.plane_lengths[1]);
    gst_buffer_fill(buffer, frame.plane_lengths[0] + frame.plane_lengths[1], frame.planes[2], frame.plane_lengths[2]);
    GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(time_ms) * GST_MSECOND;
    gst_app_src_push_buffer(GST_APP_SRC(source_), buffer);
    // vp8enc gives one buffer per picture: a dropped one comes as an empty
    // gap event, not a buffer, so a missing output within the wait is a drop.
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), 2 * GST_SECOND);
    out->clear();
    if (sample == nullptr) return true;
    GstMapInfo map;
    GstBuffer* coded = gst_sample_get_buffer(sample);
    if (gst_buffer_map(coded, &map, GST_MAP_READ)) {
      out->assign(map.data, map.data + map.size);
      gst_buffer_unmap(coded, &map);
    }
    gst_sample_unref(sample);
    return true;
  }

 private:
  GstElement* pipeline_ = nullptr;
  GstElement* source_ = nullptr;
  GstElement* sink_ = nullptr;
};

struct Figures {
  std::vector<double> window_kbps;  // every 5 s window of every round
  std::vector<double> psnr;
  std::vector<double> cpu_ms;       // per picture
  std::vector<double> still_cpu_ms;
  long dropped = 0;
  long pictures = 0;
};

// One round of one encoder: the scrolling text, then the still screen.
void Round(Coder* coder, const Options& options, const std::vector<VexaVideoFrame>& frames, Figures* figures) {
  talvor::vexa::test::Vp8Decoder decoder;
  const int per_window = 5 * options.fps;
  size_t window_bytes = 0;
  std::vector<uint8_t> out;
  const int count = static_cast<int>(frames.size());
  for (int n = 0; n < count; ++n) {
    const int64_t time_ms = static_cast<int64_t>(n) * 1000 / options.fps;
    const int64_t cpu_before = talvor::vexa::bench::OwnCpuNs();
    if (!coder->Code(frames[static_cast<size_t>(n)], time_ms, &out)) std::exit(1);
    figures->cpu_ms.push_back(static_cast<double>(talvor::vexa::bench::OwnCpuNs() - cpu_before) / 1e6);
    ++figures->pictures;
    if (out.empty()) {
      ++figures->dropped;
    } else {
      window_bytes += out.size();
      media::I420Picture decoded;
      if (decoder.Decode(out, &decoded)) {
        figures->psnr.push_back(pattern::LumaPsnr(decoded, media::ViewOf(frames[static_cast<size_t>(n)])));
      }
    }
    if ((n + 1) % per_window == 0) {
      figures->window_kbps.push_back(static_cast<double>(window_bytes) * 8.0 / 1000.0 / 5.0);
      window_bytes = 0;
    }
  }
  // The last picture, again and again.
  const VexaVideoFrame& still = frames.back();
  for (int n = 0; n < 2 * options.fps; ++n) {
    const int64_t time_ms = static_cast<int64_t>(count + n) * 1000 / options.fps;
    const int64_t cpu_before = talvor::vexa::bench::OwnCpuNs();
    if (!coder->Code(still, time_ms, &out)) std::exit(1);
    // The first second lets the encoder settle on the still picture.
    if (n >= options.fps) figures->still_cpu_ms.push_back(static_cast<double>(talvor::vexa::bench::OwnCpuNs() - cpu_before) / 1e6);
  }
}

void Report(const char* name, const Figures& f, const Options& options) {
  const double low = *std::min_element(f.window_kbps.begin(), f.window_kbps.end());
  const double high = *std::max_element(f.window_kbps.begin(), f.window_kbps.end());
  long outside = 0;
  for (double kbps : f.window_kbps) outside += kbps > options.kbps * 1.15 || kbps < options.kbps * 0.85;
  std::printf("| %s | %.0f to %.0f (%ld of %zu outside 15%%) | %.1f / %.1f | %ld of %ld | %.2f / %.2f (%zu) | %.0f%% | %.3f |\n",
              name, low, high, outside, f.window_kbps.size(), Percentile(f.psnr, 0.10), Percentile(f.psnr, 0.50),
              f.dropped, f.pictures, Percentile(f.cpu_ms, 0.50), Percentile(f.cpu_ms, 0.90), f.cpu_ms.size(),
              Percentile(f.cpu_ms, 0.50) * options.fps / 10.0, Percentile(f.still_cpu_ms, 0.50));
}


// Picture sizes with and without the cap, for --picture-caps.
void PictureCaps(const Options& options) {
  using talvor::vexa::webrtc::Content;
  using talvor::vexa::webrtc::ScreenEncoder;
  using talvor::vexa::webrtc::SendShape;
  std::printf("| target kbit/s | pictures/s aimed at | cap kbit | key frames: largest kbit | other pictures: p50 / p90 / max kbit | coded of handed in | busiest second kbit |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  pattern::TextPatternWriter writer(options.width, options.height);
  for (const double share : {1.0, 0.5, 0.425, 0.25}) {
    const int target = static_cast<int>(options.kbps * share);
    const SendShape shape = talvor::vexa::webrtc::ShapeFor(Content::kDetail, options.width, options.height,
                                                            options.fps, options.kbps, target, 0);
    const int cap = target < options.kbps ? target * ScreenEncoder::kMaxPictureMs / 1000 : 0;
    for (const int cap_kbit : cap > 0 ? std::vector<int>{0, cap} : std::vector<int>{0}) {
      Vp8Encoder::Settings settings;
      settings.bitrate_kbps = target;
      settings.fps = shape.fps;
      settings.max_quantizer = 48;  // the share's "detail"
      Vp8Encoder encoder(settings);
      encoder.SetPictureCap(cap_kbit);
      std::vector<double> sizes;
      std::vector<std::pair<int64_t, double>> coded;
      double key_max = 0;
      const int handed = options.seconds * shape.fps;
      for (int i = 0; i < handed; ++i) {
        const int64_t time_ms = static_cast<int64_t>(i) * 1000 / shape.fps;
        const VexaVideoFrame frame = writer.Fill(static_cast<uint32_t>(time_ms * options.fps / 1000));
        Vp8Encoder::Output output;
        std::string error;
        const bool key = i % (5 * shape.fps) == 0;
        const Vp8Encoder::Outcome outcome = encoder.Encode(media::ViewOf(frame), time_ms, key, &output, &error);
        if (outcome == Vp8Encoder::Outcome::kFailed) {
          std::fprintf(stderr, "vexa_encoder_bench: %s\n", error.c_str());
          std::exit(1);
        }
        if (outcome != Vp8Encoder::Outcome::kEncoded) continue;
        const double kbit = static_cast<double>(output.data.size()) * 8 / 1000;
        coded.emplace_back(time_ms, kbit);
        if (output.key_frame) {
          key_max = std::max(key_max, kbit);
        } else {
          sizes.push_back(kbit);
        }
      }
      double busiest = 0;
      for (size_t from = 0; from < coded.size(); ++from) {
        double bits = 0;
        for (size_t to = from; to < coded.size() && coded[to].first < coded[from].first + 1000; ++to) {
          bits += coded[to].second;
        }
        busiest = std::max(busiest, bits);
      }
      std::printf("| %d | %d | %s | %.0f | %.0f / %.0f / %.0f | %zu of %d | %.0f |\n", target, shape.fps,
                  cap_kbit > 0 ? std::to_string(cap_kbit).c_str() : "none", key_max, Percentile(sizes, 0.5),
                  Percentile(sizes, 0.9), Percentile(sizes, 1.0), coded.size(), handed, busiest);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (key == "--rounds") options.rounds = value;
    else if (key == "--seconds") options.seconds = value;
    else if (key == "--width") options.width = value;
    else if (key == "--height") options.height = value;
    else if (key == "--kbps") options.kbps = value;
    else if (key == "--fps") options.fps = value;
    else if (key == "--picture-caps") options.picture_caps = value != 0;
    else {
      std::fprintf(stderr, "usage: vexa_encoder_bench [--rounds N] [--seconds S] [--width W] [--height H] [--kbps K] [--fps F] [--picture-caps 1]\n");
      return 2;
    }
  }
  if (options.rounds < 1 || options.seconds < 5 || options.width < pattern::kTextMinWidth ||
      options.height < pattern::kTextMinHeight || options.kbps < 1 || options.fps < 1) {
    std::fprintf(stderr, "vexa_encoder_bench: rounds >= 1, seconds >= 5, a size of at least 160x96\n");
    return 2;
  }
  if (options.picture_caps) {
    PictureCaps(options);
    return 0;
  }
  gst_init(&argc, &argv);
  // The frames are drawn once, outside the measurement.
  std::vector<std::vector<uint8_t>> memory;
  std::vector<VexaVideoFrame> frames;
  pattern::TextPatternWriter writer(options.width, options.height);
  for (int n = 0; n < options.seconds * options.fps; ++n) {
    VexaVideoFrame frame = writer.Fill(static_cast<uint32_t>(n));
    const size_t bytes = frame.plane_lengths[0] + frame.plane_lengths[1] + frame.plane_lengths[2];
    memory.emplace_back(frame.planes[0], frame.planes[0] + bytes);
    frame.planes[0] = memory.back().data();
    frame.planes[1] = frame.planes[0] + frame.plane_lengths[0];
    frame.planes[2] = frame.planes[1] + frame.plane_lengths[1];
    frames.push_back(frame);
  }
  Figures own;
  Figures baseline;
  for (int round = 0; round < options.rounds; ++round) {
    // The order alternates, so neither always runs first on a warm cache.
    const bool own_first = round % 2 == 0;
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == own_first) {
        OwnCoder coder(options.kbps, options.fps);
        Round(&coder, options, frames, &own);
      } else {
        GstCoder coder(options.width, options.height, options.kbps, options.fps);
        Round(&coder, options, frames, &baseline);
      }
    }
    std::fprintf(stderr, "vexa_encoder_bench: round %d of %d done\n", round + 1, options.rounds);
  }
  // The share's own cost for an unchanged picture: copy it in, compare it
  // with the last one coded.
  std::vector<double> skip_ms;
  I420Buffer last;
  I420Buffer next;
  last.Assign(media::ViewOf(frames.back()));
  for (int n = 0; n < 300; ++n) {
    const int64_t cpu_before = talvor::vexa::bench::OwnCpuNs();
    next.Assign(media::ViewOf(frames.back()));
    const bool same = next.SameAs(last);
    skip_ms.push_back(static_cast<double>(talvor::vexa::bench::OwnCpuNs() - cpu_before) / 1e6);
    if (!same) return 1;
  }
  std::printf("%dx%d scrolling text at %d pictures/s, %d kbit/s, %d rounds of %d s (alternating)\n\n", options.width,
              options.height, options.fps, options.kbps, options.rounds, options.seconds);
  std::printf("| encoder | kbit/s per 5 s window | PSNR p10 / p50 (dB) | dropped | CPU ms/picture p50 / p90 (samples) | "
              "core at %d/s (p50) | still picture CPU ms (p50) |\n|---|---|---|---|---|---|---|\n",
              options.fps);
  Report("Vp8Encoder (libvpx, screen content)", own, options);
  Report("vp8enc (earlier settings)", baseline, options);
  std::printf("\nunchanged picture skipped by the share (copy in + compare): CPU ms p50 %.3f, p90 %.3f (%zu samples)\n",
              Percentile(skip_ms, 0.5), Percentile(skip_ms, 0.9), skip_ms.size());
  return 0;
}
