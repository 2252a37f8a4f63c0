// Screen to decoded picture: flips a small square in the top left corner of
// an X display between black and white, and reads the viewer's decoded
// pictures (vexa-watch --record into a FIFO, YUV4MPEG2) to see when each
// flip arrives. The flip is stamped once the X server has drawn it (after
// XSync); a picture is stamped as soon as the rows of the square have been
// read, before the rest of the picture. Both stamps are the system's
// monotonic clock, so the difference is the whole path: capture, encoding,
// the network, the server, decoding and the viewer's own buffers.
//
//   vexa_latency_probe --display :N --y4m FIFO [--samples N] [--settle-s S]
//                      [--size PX] [--json FILE] [--ready FILE]
//
// After the first picture and S more seconds, it flips N times, each flip
// 50 to 150 ms (random) after the previous one was seen, so that flips fall
// anywhere in the capture's frame interval. A flip not seen within 3 s
// counts as lost. --ready FILE is made when the first picture was seen (a
// script changes the conditions then). Prints the latency percentiles, the pictures a second that
// arrived while it measured, and the lost flips.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks/sample_stats.h"

namespace talvor {
namespace vexa {
namespace bench {
namespace {

struct Options {
  std::string display;
  std::string y4m;
  std::string json;
  std::string ready;  // a file made once the first picture was seen
  int samples = 200;
  int settle_s = 2;
  int size = 64;
};

enum class Shade { kBlack, kWhite, kOther };

// The decoded pictures as they arrive: when, and the square's shade.
class PictureLog {
 public:
  void Add(int64_t time_ns, Shade shade) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      times_.push_back(time_ns);
      shades_.push_back(shade);
    }
    cv_.notify_all();
  }
  void End() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    cv_.notify_all();
  }
  // The time of the first picture after `after_ns` with `shade`; -1 when
  // none came by `deadline_ns` or the stream ended.
  int64_t WaitFor(Shade shade, int64_t after_ns, int64_t deadline_ns) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::size_t next = 0;
    for (;;) {
      for (; next < times_.size(); ++next) {
        if (times_[next] > after_ns && shades_[next] == shade) return times_[next];
      }
      if (ended_ || NowNs() >= deadline_ns) return -1;
      cv_.wait_for(lock, std::chrono::milliseconds(20));
    }
  }
  std::size_t CountBetween(int64_t from_ns, int64_t to_ns) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<std::size_t>(std::count_if(times_.begin(), times_.end(), [&](int64_t t) {
      return t >= from_ns && t < to_ns;
    }));
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<int64_t> times_;
  std::vector<Shade> shades_;
  bool ended_ = false;
};

bool ReadFull(std::FILE* file, void* data, std::size_t bytes) {
  return std::fread(data, 1, bytes, file) == bytes;
}

bool ReadLine(std::FILE* file, std::string* line) {
  line->clear();
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
    if (c == '\n') return true;
    line->push_back(static_cast<char>(c));
  }
  return false;
}

// Reads every picture of the YUV4MPEG2 stream at `path` into `log`.
void ReadPictures(const std::string& path, int size, PictureLog* log) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "latency_probe: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    log->End();
    return;
  }
  std::setvbuf(file, nullptr, _IONBF, 0);  // a picture is stamped when its rows arrive
  std::string header;
  int width = 0;
  int height = 0;
  if (ReadLine(file, &header)) {
    const char* w = std::strstr(header.c_str(), " W");
    const char* h = std::strstr(header.c_str(), " H");
    if (w != nullptr) width = std::atoi(w + 2);
    if (h != nullptr) height = std::atoi(h + 2);
  }
  if (width < size || height < size) {
    std::fprintf(stderr, "latency_probe: unexpected stream header \"%s\"\n", header.c_str());
    std::fclose(file);
    log->End();
    return;
  }
  const std::size_t square_rows = static_cast<std::size_t>(size) * width;
  const std::size_t rest = static_cast<std::size_t>(width) * height * 3 / 2 - square_rows;
  std::vector<uint8_t> rows(square_rows);
  std::vector<uint8_t> discard(rest);
  std::string line;
  while (ReadLine(file, &line) && ReadFull(file, rows.data(), rows.size())) {
    const int64_t now = NowNs();
    // The middle of the square: away from its edges, which the codec blurs.
    long sum = 0;
    int count = 0;
    for (int y = size / 4; y < size * 3 / 4; ++y) {
      for (int x = size / 4; x < size * 3 / 4; ++x) {
        sum += rows[static_cast<std::size_t>(y) * width + x];
        ++count;
      }
    }
    const long mean = sum / count;
    log->Add(now, mean < 60 ? Shade::kBlack : mean > 180 ? Shade::kWhite : Shade::kOther);
    if (!ReadFull(file, discard.data(), discard.size())) break;
  }
  std::fclose(file);
  log->End();
}

double Percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t rank = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(rank, values.size() - 1)];
}

int Run(const Options& options) {
  Display* display = XOpenDisplay(options.display.c_str());
  if (display == nullptr) {
    std::fprintf(stderr, "latency_probe: cannot open X display %s\n", options.display.c_str());
    return 1;
  }
  const int screen = DefaultScreen(display);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(display, screen);
  const Window square = XCreateWindow(
      display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(options.size),
      static_cast<unsigned>(options.size), 0, CopyFromParent, InputOutput, CopyFromParent,
      CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display, square);
  XSync(display, False);

  // Kept to the process's end: the reader may still be blocked in a read
  // when the measurement is done.
  auto* log = new PictureLog;
  std::thread reader(ReadPictures, options.y4m, options.size, log);
  reader.detach();
  const int64_t started = NowNs();
  int64_t first = log->WaitFor(Shade::kBlack, 0, started + 60'000'000'000LL);
  if (first < 0) {
    std::fprintf(stderr, "latency_probe: no black square seen within 60 s\n");
    XCloseDisplay(display);
    return 1;
  }
  if (!options.ready.empty()) std::ofstream(options.ready) << "ready\n";
  std::this_thread::sleep_for(std::chrono::seconds(options.settle_s));

  std::mt19937 random(12345);
  std::uniform_int_distribution<int> pause_ms(50, 150);
  std::vector<double> latencies_ms;
  int lost = 0;
  bool white = false;
  const int64_t measure_start = NowNs();
  for (int n = 0; n < options.samples; ++n) {
    white = !white;
    XSetWindowBackground(display, square,
                         white ? WhitePixel(display, screen) : BlackPixel(display, screen));
    XClearWindow(display, square);
    XSync(display, False);
    const int64_t flipped = NowNs();
    const int64_t seen =
        log->WaitFor(white ? Shade::kWhite : Shade::kBlack, flipped, flipped + 3'000'000'000LL);
    if (seen < 0) {
      ++lost;
    } else {
      latencies_ms.push_back(static_cast<double>(seen - flipped) / 1e6);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
  }
  const int64_t measure_end = NowNs();
  const double seconds = static_cast<double>(measure_end - measure_start) / 1e9;
  const double fps = static_cast<double>(log->CountBetween(measure_start, measure_end)) / seconds;
  const double p50 = Percentile(latencies_ms, 0.50);
  const double p90 = Percentile(latencies_ms, 0.90);
  const double max = latencies_ms.empty() ? 0 : *std::max_element(latencies_ms.begin(), latencies_ms.end());
  std::printf("flips %d seen %zu lost %d  latency ms p50 %.1f p90 %.1f max %.1f  pictures/s %.1f over %.0f s\n",
              options.samples, latencies_ms.size(), lost, p50, p90, max, fps, seconds);
  if (!options.json.empty()) {
    std::ofstream out(options.json);
    out << "{\"flips\":" << options.samples << ",\"seen\":" << latencies_ms.size()
        << ",\"lost\":" << lost << ",\"p50_ms\":" << p50 << ",\"p90_ms\":" << p90
        << ",\"max_ms\":" << max << ",\"fps\":" << fps << ",\"seconds\":" << seconds << "}\n";
  }
  XDestroyWindow(display, square);
  XCloseDisplay(display);
  return lost * 10 > options.samples ? 2 : 0;
}

}  // namespace
}  // namespace bench
}  // namespace vexa
}  // namespace talvor

int main(int argc, char** argv) {
  talvor::vexa::bench::Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--display") {
      options.display = value;
    } else if (key == "--y4m") {
      options.y4m = value;
    } else if (key == "--json") {
      options.json = value;
    } else if (key == "--ready") {
      options.ready = value;
    } else if (key == "--samples") {
      options.samples = std::atoi(value);
    } else if (key == "--settle-s") {
      options.settle_s = std::atoi(value);
    } else if (key == "--size") {
      options.size = std::atoi(value);
    } else {
      std::fprintf(stderr, "latency_probe: unknown option %s\n", key.c_str());
      return 1;
    }
  }
  if (options.display.empty() || options.y4m.empty() || options.samples <= 0 || options.size < 8) {
    std::fprintf(stderr, "usage: vexa_latency_probe --display :N --y4m FIFO [--samples N] "
                         "[--settle-s S] [--size PX] [--json FILE] [--ready FILE]\n");
    return 1;
  }
  const int status = talvor::vexa::bench::Run(options);
  // Ends without closing the streams under the reader, which may still read.
  std::fflush(stdout);
  std::_Exit(status);
}
