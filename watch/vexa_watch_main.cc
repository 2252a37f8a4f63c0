// vexa-watch: watches a shared screen in a media server's video room.
// Subscribes to the room's publisher, shows the decoded video in a window
// (--preview), records it (--record FILE.y4m), prints live figures once a
// second and, with --check blocks, checks the codec-proof test pattern of
// every picture; with --check text it measures every picture of the text
// pattern against its rebuilt frame (PSNR) and fails below --min-psnr (p10).
//
// When the publisher leaves (it reconnects after losing the server or its
// media path) or the subscription's own path fails, the watch goes on: it
// waits up to --wait seconds for the same publisher to be in the room again
// and subscribes afresh. The figures run on across the gap; the summary
// lists each gap.
//
// Exit status: 0 done (or the preview window was closed); 1 bad options or
// an output that cannot be opened; 2 could not connect or subscribe; 3 the
// stream ended early, fewer pictures than --frames arrived, a write failed,
// or the pattern check failed; 4 --preview could not open a window.
#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "block_pattern.h"
#include "parent/vexa_share/preview_window.h"
#include "watch/room_subscription.h"
#include "watch/text_check.h"
#include "watch/y4m_writer.h"

namespace {

using talvor::vexa::watch::RoomSubscription;
using talvor::vexa::watch::SubscriptionSettings;
using talvor::vexa::webrtc::DecodedPicture;
using Clock = std::chrono::steady_clock;
namespace pattern = talvor::vexa::pattern;

// Set by the signal handler, read by the relay's thread too: a lock-free
// atomic is safe in both.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");
void OnSignal(int) { g_interrupted = true; }

struct Options {
  std::string server;
  std::string channel;
  std::string token;
  std::string publisher;
  std::string record;
  std::string json;
  std::string check;
  long frames = 0;
  double duration = 0;
  double wait = 10;
  int tolerance = 40;
  double min_match = 90;
  double min_psnr = 0;
  int fps = 30;
  bool quiet = false;
  bool preview = false;
};

// What the pictures showed; filled on the streaming thread.
struct Figures {
  std::mutex mutex;
  long frames = 0;
  double first_frame_ms = -1;     // from the start of the command
  double first_after_up_ms = -1;  // from the media path being up
  Clock::time_point up_time;
  bool up = false;
  // --check blocks
  long unreadable = 0;    // barcode not readable
  long out_of_order = 0;  // frame number not above the previous one
  long colour_bad = 0;    // fewer matching blocks than the minimum share
  int worst = 0;
  int64_t last_number = -1;
  long first_number = -1;
  std::string write_error;
};

// Passes SIGINT or SIGTERM on to the subscription in use, so that a wait
// for the server or for a publisher ends at once rather than at its bound.
class InterruptRelay {
 public:
  InterruptRelay() : thread_([this] { Run(); }) {}
  ~InterruptRelay() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  InterruptRelay(const InterruptRelay&) = delete;
  InterruptRelay& operator=(const InterruptRelay&) = delete;

  // The subscription to interrupt; null before it is destroyed.
  void Watch(RoomSubscription* subscription) {
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = subscription;
    if (g_interrupted && current_ != nullptr) current_->Interrupt();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      if (g_interrupted && current_ != nullptr) current_->Interrupt();
      wake_.wait_for(lock, std::chrono::milliseconds(100));
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  RoomSubscription* current_ = nullptr;
  bool stop_ = false;
  std::thread thread_;  // last: starts once the rest is set
};

// Subscribes afresh to `publisher` after its stream ended, trying again
// until `deadline`: the server may be away for a while, and a publisher
// that reconnects is in the room again only once it has rejoined. Null with
// the last cause when it did not come back in time or the watch was
// interrupted.
std::unique_ptr<RoomSubscription> Resubscribe(SubscriptionSettings settings, const std::string& publisher,
                                              const std::function<void(const DecodedPicture&)>& on_picture,
                                              Clock::time_point deadline, InterruptRelay* relay,
                                              std::string* error) {
  settings.publisher = publisher;
  *error = "publisher " + publisher + " did not come back";
  while (!g_interrupted && Clock::now() < deadline) {
    settings.wait_for_publisher =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto subscription = std::make_unique<RoomSubscription>(settings, on_picture);
    relay->Watch(subscription.get());
    std::string why;
    if (subscription->Connect(&why)) return subscription;
    relay->Watch(nullptr);
    subscription->Close();
    *error = "publisher " + publisher + " did not come back: " + why;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  if (g_interrupted) *error = "interrupted while waiting for publisher " + publisher + " to come back";
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app{"vexa-watch: watch a shared screen in a media server's video room"};
  app.add_option("--server", options.server, "media server HTTP API address, e.g. http://127.0.0.1:8088/janus")->required();
  app.add_option("--channel", options.channel, "the room (the channel name of the share)")->required();
  app.add_option("--token", options.token, "access token, when the server asks for one");
  app.add_option("--publisher", options.publisher, "the publisher's id (uid); default: the first one");
  app.add_option("--record", options.record, "write the decoded video to this .y4m file");
  app.add_option("--fps", options.fps, "frame rate written into the .y4m header")->check(CLI::Range(1, 240));
  app.add_option("--frames", options.frames, "stop after this many pictures (0: no limit)")->check(CLI::NonNegativeNumber);
  app.add_option("--duration", options.duration,
                 "stop this many seconds after the video came up, gaps included (0: no limit)")->check(CLI::NonNegativeNumber);
  app.add_option("--wait", options.wait,
                 "seconds to wait for a publisher; after it left, seconds to wait for it to come back")->check(CLI::NonNegativeNumber);
  app.add_option("--check", options.check, "check the test pattern of every picture")->check(CLI::IsMember({"blocks", "text"}));
  app.add_option("--tolerance", options.tolerance, "largest colour difference of a matching block")->check(CLI::Range(0, 255));
  app.add_option("--min-match", options.min_match, "percent of blocks that must match in every picture")->check(CLI::Range(0.0, 100.0));
  app.add_option("--min-psnr", options.min_psnr,
                 "--check text: the least PSNR (dB) of the worst tenth of the pictures")->check(CLI::Range(0.0, 99.0));
  app.add_option("--json", options.json, "write the summary as JSON to this file");
  app.add_flag("--quiet", options.quiet, "no live line");
  app.add_flag("--preview", options.preview, "show the video live in a window (closing it ends the watch)");
  CLI11_PARSE(app, argc, argv);

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  const auto start = Clock::now();

  talvor::vexa::watch::Y4mWriter writer;
  std::string error;
  if (!options.record.empty() && !writer.Open(options.record, options.fps, &error)) {
    std::fprintf(stderr, "vexa-watch: %s\n", error.c_str());
    return 1;
  }

  // The window opens before anything connects: without a display the
  // command ends at once.
  talvor::vexa::parent::PreviewWindow preview;
  if (options.preview && !preview.Open("vexa-watch " + options.channel, 1280, 720, &error)) {
    std::fprintf(stderr, "vexa-watch: --preview: %s\n", error.c_str());
    return 4;
  }

  Figures figures;
  std::atomic<bool> enough{false};
  const bool check_blocks = options.check == "blocks";
  const bool check_text = options.check == "text";
  talvor::vexa::watch::TextCheck text_check;  // under figures.mutex
  auto on_picture = [&](const DecodedPicture& picture) {
    std::lock_guard<std::mutex> lock(figures.mutex);
    if (enough.load()) return;
    const auto now = Clock::now();
    if (figures.frames == 0) {
      figures.first_frame_ms = std::chrono::duration<double, std::milli>(now - start).count();
      if (figures.up) figures.first_after_up_ms = std::chrono::duration<double, std::milli>(now - figures.up_time).count();
    }
    ++figures.frames;
    std::string write_error;
    if (figures.write_error.empty() && !writer.Write(picture, &write_error)) figures.write_error = write_error;
    if (options.preview) {
      talvor::vexa::parent::I420View shown;
      shown.width = picture.width;
      shown.height = picture.height;
      for (int i = 0; i < 3; ++i) {
        shown.plane[i] = picture.planes[i];
        shown.stride[i] = picture.strides[i];
      }
      preview.OnPicture(shown);
    }
    if (check_blocks) {
      const pattern::I420View view = pattern::ViewOf(picture);
      uint32_t number = 0;
      if (!pattern::DecodeBlockFrameNumber(view, &number)) {
        ++figures.unreadable;
      } else {
        if (static_cast<int64_t>(number) <= figures.last_number) ++figures.out_of_order;
        figures.last_number = number;
        if (figures.first_number < 0) figures.first_number = number;
        const pattern::BlockCheck check = pattern::CheckBlockColours(view, number, options.tolerance);
        if (check.blocks == 0 || check.matching * 100.0 < options.min_match * check.blocks) ++figures.colour_bad;
        figures.worst = std::max(figures.worst, check.worst);
      }
    }
    if (check_text) text_check.OnPicture(pattern::ViewOf(picture));
    if (options.frames > 0 && figures.frames >= options.frames) enough.store(true);
  };

  SubscriptionSettings settings;
  settings.server = options.server;
  settings.token = options.token;
  settings.room = options.channel;
  settings.publisher = options.publisher;
  settings.wait_for_publisher = std::chrono::milliseconds(static_cast<long>(options.wait * 1000));
  auto subscription = std::make_unique<RoomSubscription>(settings, on_picture);
  InterruptRelay relay;  // after the subscription: ends before it
  relay.Watch(subscription.get());
  if (!subscription->Connect(&error)) {
    std::fprintf(stderr, "vexa-watch: %s\n", error.c_str());
    return 2;
  }
  {
    std::lock_guard<std::mutex> lock(figures.mutex);
    figures.up = true;
    figures.up_time = Clock::now();
  }
  std::fprintf(stderr, "vexa-watch: watching publisher %s of room %s at %s\n", subscription->publisher().c_str(),
               options.channel.c_str(), options.server.c_str());

  const auto video_start = Clock::now();
  const auto end = options.duration > 0
                       ? video_start + std::chrono::milliseconds(static_cast<long>(options.duration * 1000))
                       : Clock::time_point::max();
  std::string ended;
  const std::string publisher = subscription->publisher();
  uint64_t earlier_bytes = 0;  // received by the subscriptions before the current one
  nlohmann::json gaps = nlohmann::json::array();
  auto next_line = video_start + std::chrono::seconds(1);
  long line_frames = 0;
  uint64_t line_bytes = 0;
  auto line_time = video_start;
  bool window_closed = false;
  while (!g_interrupted && !enough.load() && Clock::now() < end) {
    if (options.preview && preview.closed()) {
      window_closed = true;
      break;
    }
    const auto slice = std::min(end, Clock::now() + std::chrono::milliseconds(200));
    if (!subscription->ServeUntil(slice, &ended)) {
      if (g_interrupted) {
        ended.clear();
        break;
      }
      const auto gap_start = Clock::now();
      long frames_before = 0;
      {
        std::lock_guard<std::mutex> lock(figures.mutex);
        frames_before = figures.frames;
      }
      earlier_bytes += subscription->Stats().bytes;
      relay.Watch(nullptr);
      subscription->Close();
      subscription.reset();
      std::fprintf(stderr, "vexa-watch: %s; waiting up to %.0f s for publisher %s to come back\n", ended.c_str(),
                   options.wait, publisher.c_str());
      const auto back_by = std::min(end, gap_start + std::chrono::milliseconds(static_cast<long>(options.wait * 1000)));
      std::string why;
      subscription = Resubscribe(settings, publisher, on_picture, back_by, &relay, &why);
      if (!subscription) {
        ended += "; " + why;
        break;
      }
      gaps.push_back({{"reason", ended},
                      {"after_frames", frames_before},
                      {"seconds", std::chrono::duration<double>(Clock::now() - gap_start).count()}});
      std::fprintf(stderr, "vexa-watch: watching publisher %s again\n", publisher.c_str());
      ended.clear();
      line_bytes = 0;  // the new subscription counts from zero
      continue;
    }
    const auto now = Clock::now();
    if (now >= next_line) {
      const auto stats = subscription->Stats();
      long frames = 0;
      double first = 0;
      {
        std::lock_guard<std::mutex> lock(figures.mutex);
        frames = figures.frames;
        first = figures.first_frame_ms;
      }
      const double seconds = std::chrono::duration<double>(now - line_time).count();
      char line[160];
      std::snprintf(line, sizeof(line), "%ld frames  %.1f fps  %.0f kbit/s  first frame %.0f ms", frames,
                    (frames - line_frames) / seconds, (stats.bytes - line_bytes) * 8.0 / 1000.0 / seconds, first);
      if (!options.quiet) std::fprintf(stderr, "vexa-watch: %s\n", line);
      if (options.preview) preview.SetStatus(line);
      line_frames = frames;
      line_bytes = stats.bytes;
      line_time = now;
      next_line = now + std::chrono::seconds(1);
    }
  }
  const double video_seconds = std::chrono::duration<double>(Clock::now() - video_start).count();
  const uint64_t received_bytes = earlier_bytes + (subscription ? subscription->Stats().bytes : 0);
  enough.store(true);  // no picture is counted from here on
  if (subscription) subscription->Close();  // no picture arrives after this
  preview.Close();
  std::string close_error;
  const bool closed = writer.Close(&close_error);

  std::lock_guard<std::mutex> lock(figures.mutex);
  nlohmann::json summary = {
      {"room", options.channel},
      {"publisher", publisher},
      {"frames", figures.frames},
      {"seconds", video_seconds},
      {"fps", video_seconds > 0 ? figures.frames / video_seconds : 0.0},
      {"kbps", video_seconds > 0 ? received_bytes * 8.0 / 1000.0 / video_seconds : 0.0},
      {"first_frame_ms", figures.first_frame_ms},
      {"first_frame_after_media_up_ms", figures.first_after_up_ms},
      {"recorded_frames", writer.frames()},
      {"ended", ended},
      {"gaps", gaps},
      {"preview", options.preview ? nlohmann::json{{"frames_shown", preview.frames_shown()},
                                                   {"frames_skipped", preview.frames_skipped()},
                                                   {"window_closed", window_closed}}
                                  : nlohmann::json(nullptr)},
  };
  if (check_blocks) {
    summary["check"] = {{"pattern", "blocks"},      {"unreadable", figures.unreadable},
                        {"out_of_order", figures.out_of_order}, {"colour_bad", figures.colour_bad},
                        {"worst_difference", figures.worst},    {"first_number", figures.first_number},
                        {"last_number", figures.last_number}};
  }
  if (check_text) summary["check"] = text_check.Summary();
  std::printf("%s\n", summary.dump(2).c_str());
  if (!options.json.empty()) {
    std::ofstream out(options.json);
    out << summary.dump(2) << "\n";
    if (!out) {
      std::fprintf(stderr, "vexa-watch: cannot write %s\n", options.json.c_str());
      return 3;
    }
  }
  bool ok = true;
  if (!ended.empty()) {
    std::fprintf(stderr, "vexa-watch: the stream ended: %s\n", ended.c_str());
    ok = false;
  }
  if (!figures.write_error.empty() || !closed) {
    std::fprintf(stderr, "vexa-watch: %s\n", figures.write_error.empty() ? close_error.c_str() : figures.write_error.c_str());
    ok = false;
  }
  if (options.frames > 0 && figures.frames < options.frames && !g_interrupted && !window_closed) {
    std::fprintf(stderr, "vexa-watch: %ld of %ld pictures arrived\n", figures.frames, options.frames);
    ok = false;
  }
  if (check_blocks && (figures.unreadable > 0 || figures.out_of_order > 0 || figures.colour_bad > 0 ||
                       figures.frames == 0)) {
    std::fprintf(stderr, "vexa-watch: pattern check failed (%ld unreadable, %ld out of order, %ld with wrong colours)\n",
                 figures.unreadable, figures.out_of_order, figures.colour_bad);
    ok = false;
  }
  if (check_text && (text_check.measured() == 0 || text_check.unreadable() > 0 || text_check.out_of_order() > 0 ||
                     text_check.Percentile(10) < options.min_psnr)) {
    std::fprintf(stderr, "vexa-watch: text check failed (%ld measured, %ld unreadable, %ld out of order, PSNR p10 %.1f dB, least %.1f)\n",
                 text_check.measured(), text_check.unreadable(), text_check.out_of_order(), text_check.Percentile(10), options.min_psnr);
    ok = false;
  }
  return ok ? 0 : 3;
}
