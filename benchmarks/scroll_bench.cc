// vexa_scroll_bench: what a scrolling screen costs the share's VP8 encoder
// under different libvpx settings. The same pictures (a recorded screen,
// YUV4MPEG2 as `vexa-share --record FILE.y4m` writes it, or the built-in
// text pattern) are coded again with each variant of the settings, at the
// share's picture rate and bit rate, the variants' order rotating from round
// to round (the machine is shared and noisy).
//
//   vexa_scroll_bench [--y4m FILE | --jump J] [--frames N] [--rounds N]
//                     [--kbps K] [--fps F] [--variants NAME,NAME...]
//
// Without --y4m the text pattern at 1920x1080 scrolls 6 x J pixels a
// picture (default 1): how far a scroll may move the text before VP8's
// motion search loses it.
//
// Per variant, over the pictures after the first second (the key frame and
// its refinement left out): pictures coded a second (the rest dropped by
// rate control), kbit per coded picture (p50, p90), the rate reached, the
// luma PSNR of the decoded pictures against their source (p10, p50), the
// CPU time of each encode call (p50, p90) and the mean gap between coded
// pictures: a change on the screen waits about half of it for a picture.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "benchmarks/proc_stats.h"
#include "tests/webrtc/vp8_decoder.h"
#include "text_pattern.h"
#include "webrtc/screen_encoder.h"
#include "webrtc/vp8_encoder.h"

namespace {

using talvor::vexa::webrtc::I420Buffer;
using talvor::vexa::webrtc::Vp8Encoder;
namespace media = talvor::vexa::media;
namespace pattern = talvor::vexa::pattern;

struct Options {
  std::string y4m;
  int frames = 240;
  int rounds = 2;
  int kbps = 2000;
  int fps = 30;
  std::string variants;
  int jump = 1;
};

struct Variant {
  const char* name;
  std::function<void(Vp8Encoder::Settings*)> change;
  int scale_num = 1;  // the pictures are scaled by num/den before coding
  int scale_den = 1;
};

void Motion(Vp8Encoder::Settings* s) { s->max_quantizer = 56; }

// The share's detail-mode settings, then one change at a time.
const std::vector<Variant>& Variants() {
  static const std::vector<Variant> variants = {
      {"share", [](Vp8Encoder::Settings*) {}},
      {"speed4", [](Vp8Encoder::Settings* s) { s->speed = 4; }},
      {"speed5", [](Vp8Encoder::Settings* s) { s->speed = 5; }},
      {"speed8", [](Vp8Encoder::Settings* s) { s->speed = 8; }},
      {"screen1", [](Vp8Encoder::Settings* s) { s->screen_content_mode = 1; }},
      {"screen0", [](Vp8Encoder::Settings* s) { s->screen_content_mode = 0; }},
      {"static0", [](Vp8Encoder::Settings* s) { s->static_threshold = 0; }},
      {"static100", [](Vp8Encoder::Settings* s) { s->static_threshold = 100; }},
      {"no-resilient", [](Vp8Encoder::Settings* s) { s->error_resilient = false; }},
      {"no-golden", [](Vp8Encoder::Settings* s) { s->use_golden = false; }},
      {"drop0", [](Vp8Encoder::Settings* s) { s->drop_frame_threshold = 0; }},
      {"buffer300", [](Vp8Encoder::Settings* s) { s->buffer_optimal_ms = 300; }},
      {"q56", [](Vp8Encoder::Settings* s) { s->max_quantizer = 56; }},
      {"q63", [](Vp8Encoder::Settings* s) { s->max_quantizer = 63; }},
      // Motion mode's quantizer ceiling at the sizes of its ladder.
      {"motion", Motion},
      {"motion-3/4", Motion, 3, 4},
      {"motion-2/3", Motion, 2, 3},
      {"motion-1/2", Motion, 1, 2},
      {"motion-1/3", Motion, 1, 3},
  };
  return variants;
}

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(share * static_cast<double>(values.size() - 1))];
}

// The pictures to code, each in memory of its own.
std::vector<I420Buffer> LoadY4m(const std::string& path, int limit) {
  std::vector<I420Buffer> pictures;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    std::perror(path.c_str());
    std::exit(2);
  }
  char header[256] = {};
  if (std::fgets(header, sizeof header, file) == nullptr || std::strncmp(header, "YUV4MPEG2", 9) != 0) {
    std::fprintf(stderr, "vexa_scroll_bench: %s is not YUV4MPEG2\n", path.c_str());
    std::exit(2);
  }
  const char* w = std::strstr(header, " W");
  const char* h = std::strstr(header, " H");
  const int width = w != nullptr ? std::atoi(w + 2) : 0;
  const int height = h != nullptr ? std::atoi(h + 2) : 0;
  if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0) {
    std::fprintf(stderr, "vexa_scroll_bench: unusable size in \"%s\"\n", header);
    std::exit(2);
  }
  const size_t bytes = static_cast<size_t>(width) * height * 3 / 2;
  char line[64];
  while (static_cast<int>(pictures.size()) < limit && std::fgets(line, sizeof line, file) != nullptr) {
    I420Buffer picture;
    picture.width = width;
    picture.height = height;
    picture.bytes.resize(bytes);
    if (std::fread(picture.bytes.data(), 1, bytes, file) != bytes) break;
    pictures.push_back(std::move(picture));
  }
  std::fclose(file);
  return pictures;
}

std::vector<I420Buffer> TextPattern(int frames, int jump) {
  std::vector<I420Buffer> pictures(static_cast<size_t>(frames));
  pattern::TextPatternWriter writer(1920, 1080);
  for (int n = 0; n < frames; ++n) {
    pictures[static_cast<size_t>(n)].Assign(media::ViewOf(writer.Fill(static_cast<uint32_t>(n * jump))));
  }
  return pictures;
}

struct Figures {
  std::vector<double> picture_kbit;
  std::vector<double> psnr;
  std::vector<double> cpu_ms;
  std::vector<double> gap_ms;
  double seconds = 0;
  double kbit = 0;
};

void Round(const Variant& variant, const Options& options, const std::vector<I420Buffer>& pictures,
           Figures* figures) {
  Vp8Encoder::Settings settings;
  settings.bitrate_kbps = options.kbps;
  settings.fps = options.fps;
  settings.max_quantizer = 48;  // the share's detail mode
  settings.key_frame_interval = 10 * options.fps;
  variant.change(&settings);
  Vp8Encoder encoder(settings);
  talvor::vexa::test::Vp8Decoder decoder;
  int64_t last_coded_ms = -1;
  I420Buffer scaled;
  const int scaled_width = pictures[0].width * variant.scale_num / variant.scale_den / 2 * 2;
  const int scaled_height = pictures[0].height * variant.scale_num / variant.scale_den / 2 * 2;
  for (size_t n = 0; n < pictures.size(); ++n) {
    const int64_t time_ms = static_cast<int64_t>(n) * 1000 / options.fps;
    const bool measured = static_cast<int>(n) >= options.fps;
    media::I420Picture source = pictures[n].planes();
    if (scaled_width != source.width) {
      // As the share scales (outside the CPU measured: the share's cost of
      // it is the same for every variant of a size).
      scaled.ScaleFrom(source, scaled_width, scaled_height);
      source = scaled.planes();
    }
    Vp8Encoder::Output output;
    std::string error;
    const int64_t cpu_before = talvor::vexa::bench::OwnCpuNs();
    const Vp8Encoder::Outcome outcome = encoder.Encode(source, time_ms, false, &output, &error);
    const double cpu_ms = static_cast<double>(talvor::vexa::bench::OwnCpuNs() - cpu_before) / 1e6;
    if (outcome == Vp8Encoder::Outcome::kFailed) {
      std::fprintf(stderr, "vexa_scroll_bench: %s\n", error.c_str());
      std::exit(1);
    }
    if (measured) figures->cpu_ms.push_back(cpu_ms);
    if (outcome != Vp8Encoder::Outcome::kEncoded) continue;
    media::I420Picture decoded;
    const bool decodable = decoder.Decode(output.data, &decoded);
    if (!measured) {
      last_coded_ms = time_ms;
      continue;
    }
    const double kbit = static_cast<double>(output.data.size()) * 8 / 1000;
    figures->picture_kbit.push_back(kbit);
    figures->kbit += kbit;
    if (decodable) figures->psnr.push_back(pattern::LumaPsnr(decoded, source));
    if (last_coded_ms >= 0) figures->gap_ms.push_back(static_cast<double>(time_ms - last_coded_ms));
    last_coded_ms = time_ms;
  }
  figures->seconds += static_cast<double>(pictures.size() - static_cast<size_t>(options.fps)) / options.fps;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--y4m") options.y4m = value;
    else if (key == "--frames") options.frames = std::atoi(value);
    else if (key == "--rounds") options.rounds = std::atoi(value);
    else if (key == "--kbps") options.kbps = std::atoi(value);
    else if (key == "--fps") options.fps = std::atoi(value);
    else if (key == "--variants") options.variants = value;
    else if (key == "--jump") options.jump = std::atoi(value);
    else {
      std::fprintf(stderr, "usage: vexa_scroll_bench [--y4m FILE | --jump J] [--frames N] [--rounds N] "
                           "[--kbps K] [--fps F] [--variants NAME,...]\n");
      return 2;
    }
  }
  std::vector<Variant> chosen;
  for (const Variant& variant : Variants()) {
    std::string list = "," + options.variants + ",";
    if (options.variants.empty() || list.find("," + std::string(variant.name) + ",") != std::string::npos) {
      chosen.push_back(variant);
    }
  }
  if (chosen.empty() || options.rounds < 1 || options.fps < 1 || options.kbps < 1 ||
      options.frames < 2 * options.fps || options.jump < 1) {
    std::fprintf(stderr, "vexa_scroll_bench: no such variant, or fewer than two seconds of pictures\n");
    return 2;
  }
  const std::vector<I420Buffer> pictures =
      options.y4m.empty() ? TextPattern(options.frames, options.jump) : LoadY4m(options.y4m, options.frames);
  if (static_cast<int>(pictures.size()) < 2 * options.fps) {
    std::fprintf(stderr, "vexa_scroll_bench: only %zu pictures\n", pictures.size());
    return 2;
  }
  std::vector<Figures> figures(chosen.size());
  for (int round = 0; round < options.rounds; ++round) {
    for (size_t k = 0; k < chosen.size(); ++k) {
      const size_t v = (k + static_cast<size_t>(round)) % chosen.size();
      Round(chosen[v], options, pictures, &figures[v]);
    }
    std::fprintf(stderr, "vexa_scroll_bench: round %d of %d done\n", round + 1, options.rounds);
  }
  const std::string source =
      options.y4m.empty()
          ? "text pattern scrolling " + std::to_string(pattern::kScrollPixelsPerFrame * options.jump) + " px a picture"
          : options.y4m;
  std::printf("%s, %zu pictures of %dx%d at %d/s, %d kbit/s, %d rounds (variants rotating)\n\n", source.c_str(),
              pictures.size(), pictures[0].width, pictures[0].height, options.fps, options.kbps, options.rounds);
  std::printf("| settings | coded/s | kbit a picture p50 / p90 | kbit/s | PSNR p10 / p50 (dB) | "
              "encode CPU ms p50 / p90 (calls) | mean gap ms |\n|---|---|---|---|---|---|---|\n");
  for (size_t v = 0; v < chosen.size(); ++v) {
    const Figures& f = figures[v];
    double gap = 0;
    for (double g : f.gap_ms) gap += g;
    std::printf("| %s | %.1f | %.0f / %.0f | %.0f | %.1f / %.1f | %.1f / %.1f (%zu) | %.0f |\n", chosen[v].name,
                static_cast<double>(f.picture_kbit.size()) / f.seconds, Percentile(f.picture_kbit, 0.5),
                Percentile(f.picture_kbit, 0.9), f.kbit / f.seconds, Percentile(f.psnr, 0.1), Percentile(f.psnr, 0.5),
                Percentile(f.cpu_ms, 0.5), Percentile(f.cpu_ms, 0.9), f.cpu_ms.size(),
                f.gap_ms.empty() ? 0 : gap / static_cast<double>(f.gap_ms.size()));
  }
  return 0;
}
