// The run of vexa-watch.
#include "watch/watch_run.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <thread>
#include <vector>

#include "engine/block_pattern.h"

namespace talvor {
namespace vexa {
namespace watch {

namespace pattern = talvor::vexa::pattern;

// Passes an interrupt (the signal handler's flag) on to the subscription in
// use, so that a wait for the server or for a publisher ends at once rather
// than at its bound.
class InterruptRelay {
 public:
  // The thread starts in the initialiser list and may run before Watch is called; current_ is null
  // until then, and Run skips it.
  explicit InterruptRelay(const std::atomic<bool>* interrupted)
      : interrupted_(interrupted), thread_([this] { Run(); }) {}
  ~InterruptRelay() {
    {
      // Set under the lock so that Run cannot test stop_, miss the change and then sleep through
      // the notification.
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
    // Run holds this mutex while it calls Interrupt. Once Watch(nullptr) has returned, the relay
    // thread no longer touches the old subscription, which may then be closed and destroyed.
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = subscription;
    // Covers a subscription made after the flag was set: it is interrupted here rather than at the
    // next tick.
    if (interrupted_->load() && current_ != nullptr) current_->Interrupt();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      // The flag is not cleared here, so while it is set the current subscription is interrupted
      // again at each wake-up.
      if (interrupted_->load() && current_ != nullptr) current_->Interrupt();
      // A signal handler cannot notify; the flag is looked at ten times a second.
      wake_.wait_for(lock, std::chrono::milliseconds(100));
    }
  }

  const std::atomic<bool>* const interrupted_;
  std::mutex mutex_;
  std::condition_variable wake_;
  RoomSubscription* current_ = nullptr;
  bool stop_ = false;
  std::thread thread_;  // last: starts once the rest is set
};

namespace {

std::chrono::milliseconds Seconds(double seconds) {
  // Fractions are kept to the millisecond and the rest is cut off: 2.5 becomes 2500 ms, 0.0004
  // becomes 0.
  return std::chrono::milliseconds(static_cast<long>(seconds * 1000));
}

// Pictures further apart than this are a gap in the video: told on a line
// of its own and listed in the summary.
constexpr auto kVideoGap = std::chrono::seconds(1);

double SecondsOf(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

}  // namespace

// settings_ serves the first subscription and is the template for later ones. start_ is the zero
// of first_frame_ms, which therefore includes the time spent connecting.
WatchRun::WatchRun(const WatchOptions& options, const std::atomic<bool>* interrupted)
    : options_(options), interrupted_(interrupted), start_(Clock::now()) {
  settings_.server = options.server;
  settings_.token = options.token;
  settings_.room_pin = options.room_pin;
  settings_.room = options.channel;
  settings_.publisher = options.publisher;
  settings_.wait_for_publisher = Seconds(options.wait);
  settings_.ice_servers = options.ice_servers;
  settings_.ice_transport = options.ice_transport;
  settings_.decode = !options.no_decode;
}

WatchRun::~WatchRun() = default;

// The caller holds figures_.mutex. `count` pictures are booked at the one moment `now`: OnPicture
// passes 1, CountUndecodedFrames a whole batch.
void WatchRun::NoteFrames(long count, Clock::time_point now) {
  if (figures_.frames == 0) {
    figures_.first_frame_ms = std::chrono::duration<double, std::milli>(now - start_).count();
    // A picture can come before Execute has noted that the media is up; the time after that point
    // is then left at its initial value.
    if (figures_.up) {
      figures_.first_after_up_ms = std::chrono::duration<double, std::milli>(now - figures_.up_time).count();
    }
  }
  if (figures_.frames > 0) {
    const auto since = now - figures_.last_picture;
    // Only intervals under a second add to the video time. Pictures at 0, 0.04, 0.08 and 3.08 s
    // give 0.08 s of video and one gap of 3 s.
    if (since < kVideoGap) {
      figures_.video_seconds += SecondsOf(since);
    } else if (figures_.resubscribed) {
      figures_.resubscribed = false;  // the gap of the new subscription, listed already
    } else {
      // Told here, where the gap ends: the run's loop may have been inside
      // one slow server request for all of it.
      figures_.gaps.push_back({{"reason", "no video"}, {"after_frames", figures_.frames}, {"seconds", SecondsOf(since)}});
      std::fprintf(stderr, "vexa-watch: the video is back after a gap of %.1f s\n", SecondsOf(since));
    }
  }
  figures_.last_picture = now;
  figures_.frames += count;
  // The flag stops both the counting and the loop in Watch. A batch of undecoded frames may pass
  // the limit: 95 plus 10 gives 105 for a limit of 100.
  if (options_.frames > 0 && figures_.frames >= options_.frames) enough_.store(true);
}

void WatchRun::CountUndecodedFrames(uint64_t subscription_frames) {
  std::lock_guard<std::mutex> lock(figures_.mutex);
  // The subscription's counter restarts with each new one, so the earlier ones' sum is added: 300
  // earlier and 45 now make 345, and with 340 already booked 5 are new. No new frames means no
  // call, so last_picture stays and a gap can show.
  const long total = static_cast<long>(earlier_frames_ + subscription_frames);
  if (enough_.load() || total <= figures_.frames) return;
  NoteFrames(total - figures_.frames, Clock::now());
}

void WatchRun::OnPicture(const webrtc::DecodedPicture& picture) {
  std::lock_guard<std::mutex> lock(figures_.mutex);
  // Pictures past the limit are dropped before the recording and the checks, so those cover the
  // same pictures as the count.
  if (enough_.load()) return;
  NoteFrames(1, Clock::now());
  figures_.recording.OnPicture(picture);
  if (options_.preview) preview_.OnPicture(picture);
  if (arrivals_.is_open()) {
    uint32_t number = 0;
    if (pattern::DecodeBlockFrameNumber(picture, &number)) {
      arrivals_ << number << ' ' << std::chrono::nanoseconds(Clock::now().time_since_epoch()).count() << '\n';
    }
  }
  if (options_.check == "blocks") {
    uint32_t number = 0;
    if (!pattern::DecodeBlockFrameNumber(picture, &number)) {
      ++figures_.unreadable;
    } else {
      // Each number is compared with the one just before it, not with the highest so far: 5, 7, 6,
      // 7 counts one picture out of order. A repeated number counts as well.
      if (static_cast<int64_t>(number) <= figures_.last_number) ++figures_.out_of_order;
      figures_.last_number = number;
      if (figures_.first_number < 0) figures_.first_number = number;
      const pattern::BlockCheck check = pattern::CheckBlockColours(picture, number, options_.tolerance);
      // Compares percentages without dividing: with 100 blocks and a minimum of 90, 89 matching
      // gives 8900 < 9000, a bad picture. A picture with no blocks to compare is bad too.
      if (check.blocks == 0 || check.matching * 100.0 < options_.min_match * check.blocks) ++figures_.colour_bad;
      figures_.worst = std::max(figures_.worst, check.worst);
    }
  }
  if (options_.check == "text") figures_.text.OnPicture(picture);
}

void WatchRun::OnCoded(const media::Vp8Frame& frame) {
  std::lock_guard<std::mutex> lock(figures_.mutex);
  // The picture that made it enough was coded by the frame before this one.
  if (enough_.load()) return;
  figures_.recording.OnCoded(frame);
}

std::unique_ptr<RoomSubscription> WatchRun::Subscription(const SubscriptionSettings& settings) {
  bool coded = false;
  {
    // The recording is told of the new stream before the subscription exists, so none of its
    // frames can be placed with the old stream's offset.
    std::lock_guard<std::mutex> lock(figures_.mutex);
    figures_.recording.NewStream();
    coded = figures_.recording.wants_coded();
  }
  // The coded-frame callback is passed only for a WebM recording; otherwise it is null. Both
  // callbacks capture `this`, so the subscription must be closed before the run's members go away.
  return std::make_unique<RoomSubscription>(
      settings, [this](const webrtc::DecodedPicture& picture) { OnPicture(picture); },
      coded ? std::function<void(const media::Vp8Frame&)>([this](const media::Vp8Frame& frame) { OnCoded(frame); })
            : nullptr);
}

std::unique_ptr<RoomSubscription> WatchRun::Resubscribe(Clock::time_point deadline, std::string* error) {
  SubscriptionSettings settings = settings_;
  // Fixed to the publisher watched so far: if the options left the choice open, a retry must not
  // switch to someone else.
  settings.publisher = publisher_;
  *error = "publisher " + publisher_ + " did not come back";
  while (!interrupted() && Clock::now() < deadline) {
    // Each attempt gets only what is left. With 10 s in all, an attempt that fails after 3 s and
    // the half-second pause leave 6.5 s for the next.
    settings.wait_for_publisher = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto subscription = Subscription(settings);
    relay_->Watch(subscription.get());
    std::string why;
    if (subscription->Connect(&why)) return subscription;
    // The relay lets go first, because the failed subscription is destroyed at the end of this
    // pass. After a success it keeps watching the one returned.
    relay_->Watch(nullptr);
    subscription->Close();
    *error = "publisher " + publisher_ + " did not come back: " + why;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  if (interrupted()) *error = "interrupted while waiting for publisher " + publisher_ + " to come back";
  return nullptr;
}

// Serves the subscription in short slices and does the run's bookkeeping between them. On return,
// an empty `ending->why` means that the watch ended by its own limits, the window or an interrupt;
// otherwise it tells why the stream ended. subscription_ is null if resubscribing failed.
void WatchRun::Watch(RoomSubscription::Ending* ending, bool* window_closed) {
  using EndKind = RoomSubscription::EndKind;
  const auto video_start = Clock::now();
  const auto end = options_.duration > 0 ? video_start + Seconds(options_.duration) : Clock::time_point::max();
  auto next_line = video_start + std::chrono::seconds(1);
  long line_frames = 0;
  uint64_t line_bytes = 0;
  auto line_time = video_start;
  // A gap without pictures while the subscription stands (the server or
  // the share stalled): since when, and the pictures before it.
  auto silent_since = video_start;  // the last picture, or the start of the current subscription
  bool in_gap = false;
  long frames_before_gap = 0;
  while (!interrupted() && !enough_.load() && Clock::now() < end) {
    if (options_.preview && preview_.closed()) {
      *window_closed = true;
      return;
    }
    // The slice is at most 200 ms, so that a closed window, a reached frame count or a silent
    // stream is noticed soon even when nothing arrives. It never passes the end of the watch.
    const auto slice = std::min(end, Clock::now() + std::chrono::milliseconds(200));
    const bool serving = subscription_->ServeUntil(slice, ending);
    if (options_.no_decode) CountUndecodedFrames(subscription_->Stats().frames);
    long frames = 0;
    {
      std::lock_guard<std::mutex> lock(figures_.mutex);
      frames = figures_.frames;
      // After a resubscription the last picture is older than silent_since; the later of the two
      // keeps the wait already listed from being announced again as silence.
      if (frames > 0) silent_since = std::max(silent_since, figures_.last_picture);
    }
    if (serving) {
      ending->why.clear();
      const auto now = Clock::now();
      if (!in_gap && now - silent_since >= kVideoGap) {
        in_gap = true;
        frames_before_gap = frames;
        std::fprintf(stderr, "vexa-watch: no video from publisher %s for %.1f s\n", publisher_.c_str(),
                     SecondsOf(now - silent_since));
      } else if (in_gap && frames > frames_before_gap) {
        in_gap = false;  // the picture that ended it listed the gap
      }
    }
    if (!serving) {
      if (interrupted()) {
        // An interrupt also ends the serving; with the reason cleared, Execute does not take it
        // for an ended stream.
        ending->why.clear();
        return;
      }
      if (ending->kind == EndKind::kShareEnded || ending->kind == EndKind::kShareStopped) return;
      // The gap is measured from the last picture, not from the moment the loss was noticed, so
      // the silence before it is included.
      const auto gap_start = silent_since;
      const long frames_before = frames;
      in_gap = false;
      // Read before the subscription is closed and dropped: its bytes and frames go into the run's
      // totals, since the next one starts from zero.
      const webrtc::PeerStats last = subscription_->Stats();
      earlier_bytes_ += last.bytes;
      earlier_frames_ += last.frames;
      relay_->Watch(nullptr);
      subscription_->Close();
      subscription_.reset();
      std::fprintf(stderr, "vexa-watch: %s; waiting up to %.0f s for publisher %s to come back\n",
                   ending->why.c_str(), options_.wait, publisher_.c_str());
      std::string why;
      // The wait is also cut off by --duration: with 4 s of the watch left and a wait of 10 s, it
      // lasts 4 s.
      subscription_ = Resubscribe(std::min(end, Clock::now() + Seconds(options_.wait)), &why);
      if (!subscription_) {
        ending->why += "; " + why;
        return;
      }
      const double seconds = SecondsOf(Clock::now() - gap_start);
      {
        std::lock_guard<std::mutex> lock(figures_.mutex);
        figures_.gaps.push_back({{"reason", ending->why}, {"after_frames", frames_before}, {"seconds", seconds}});
        // Tells NoteFrames that the long interval before the next picture is this gap, so it is
        // not listed a second time.
        figures_.resubscribed = true;
      }
      std::fprintf(stderr, "vexa-watch: watching publisher %s again after %.1f s\n", publisher_.c_str(), seconds);
      ending->why.clear();
      silent_since = Clock::now();
      line_bytes = 0;  // the new subscription counts from zero
      continue;
    }
    const auto now = Clock::now();
    if (now < next_line) continue;
    const auto stats = subscription_->Stats();
    double first = 0;
    {
      std::lock_guard<std::mutex> lock(figures_.mutex);
      first = figures_.first_frame_ms;
    }
    const double seconds = SecondsOf(now - line_time);
    char line[160];
    // Rates cover the time since the last line, not the whole run: 25000 bytes more in 1 s show as
    // 200 kbit/s. The frame count runs on across subscriptions, so line_frames is not reset on a
    // new one.
    std::snprintf(line, sizeof(line), "%ld frames  %.1f fps  %.0f kbit/s  first frame %.0f ms", frames,
                  (frames - line_frames) / seconds, (stats.bytes - line_bytes) * 8.0 / 1000.0 / seconds, first);
    if (!options_.quiet) std::fprintf(stderr, "vexa-watch: %s\n", line);
    if (options_.preview) preview_.SetStatus(line);
    line_frames = frames;
    line_bytes = stats.bytes;
    line_time = now;
    next_line = now + std::chrono::seconds(1);
  }
}

// Sets up the outputs and the preview, connects, watches, then shuts down in a fixed order and
// works out the facts. The early returns leave `connected` false and the summary unset.
WatchResult WatchRun::Execute() {
  WatchResult result;
  WatchFacts& facts = result.facts;
  facts.frames_wanted = options_.frames;
  if (!options_.record.empty() && !figures_.recording.Open(options_.record, options_.fps, &result.message)) {
    facts.output_failed = true;
    return result;
  }
  if (!options_.arrivals.empty()) {
    arrivals_.open(options_.arrivals);
    if (!arrivals_) {
      result.message = "cannot write " + options_.arrivals;
      facts.output_failed = true;
      return result;
    }
  }
  // The window opens before anything connects: without a display the
  // command ends at once.
  if (options_.preview && !preview_.Open("vexa-watch " + options_.channel, 1280, 720, &result.message)) {
    result.message = "--preview: " + result.message;
    facts.no_preview = true;
    return result;
  }

  subscription_ = Subscription(settings_);
  relay_ = std::make_unique<InterruptRelay>(interrupted_);
  relay_->Watch(subscription_.get());
  if (!subscription_->Connect(&result.message)) {
    facts.interrupted = interrupted();
    return result;
  }
  facts.connected = true;
  {
    std::lock_guard<std::mutex> lock(figures_.mutex);
    figures_.up = true;
    figures_.up_time = Clock::now();
  }
  publisher_ = subscription_->publisher();
  std::fprintf(stderr, "vexa-watch: watching publisher %s of room %s at %s\n", publisher_.c_str(),
               options_.channel.c_str(), options_.server.c_str());

  RoomSubscription::Ending ending;
  Watch(&ending, &facts.window_closed);
  const std::string& ended = ending.why;
  // Taken while the subscription is still open. After a failed resubscription there is none, and
  // the earlier totals already hold its figures.
  const webrtc::PeerStats last = subscription_ ? subscription_->Stats() : webrtc::PeerStats{};
  // Must come before enough_ is set, because CountUndecodedFrames does nothing afterwards. It
  // picks up frames that arrived since the last slice.
  if (options_.no_decode) CountUndecodedFrames(last.frames);
  const uint64_t received_bytes = earlier_bytes_ + last.bytes;
  enough_.store(true);  // no picture is counted from here on
  // Joins the relay thread while the subscription still exists, so it cannot interrupt one that is
  // being closed.
  relay_.reset();
  if (subscription_) subscription_->Close();  // no picture arrives after this
  preview_.Close();
  // Every ending comes here: a WebM file gets its duration and cues.
  std::string close_error;
  bool closed = true;
  {
    std::lock_guard<std::mutex> lock(figures_.mutex);
    closed = figures_.recording.Close(&close_error);
  }
  if (arrivals_.is_open()) {
    arrivals_.close();
    // A stream keeps its failed state, so this also catches a line that could not be written
    // earlier. The recording's own failure takes precedence in the message.
    if (!arrivals_ && closed) {
      close_error = "cannot write " + options_.arrivals;
      closed = false;
    }
  }

  std::lock_guard<std::mutex> lock(figures_.mutex);

  facts.interrupted = interrupted();
  // A non-empty reason marks an ending by the stream; its kind then decides between the share's
  // end, with status 0, and any other, with status 3.
  facts.share_ended = !ended.empty() && ending.kind == RoomSubscription::EndKind::kShareEnded;
  facts.stream_ended = !ended.empty() && !facts.share_ended;
  facts.frames = figures_.frames;
  facts.write_failed = !closed;
  // A check that saw no picture fails, so an empty watch cannot pass it.
  facts.check_failed = options_.check == "blocks" && (figures_.unreadable > 0 || figures_.out_of_order > 0 ||
                                                      figures_.colour_bad > 0 || figures_.frames == 0);
  const TextCheck& text = figures_.text;
  const bool text_failed = options_.check == "text" && (text.measured() == 0 || text.unreadable() > 0 ||
                                                        text.out_of_order() > 0 ||
                                                        text.Percentile(10) < options_.min_psnr);
  facts.check_failed = facts.check_failed || text_failed;
  result.summary = Summary(ended, facts.window_closed, received_bytes);
  // How the watch ended and every reason it fell short, in the outcome's
  // order of precedence.
  std::vector<std::string> reasons;
  if (facts.share_ended) reasons.push_back(ended);
  if (facts.stream_ended) reasons.push_back("the stream ended: " + ended);
  if (facts.check_failed) {
    reasons.push_back("pattern check failed (" + std::to_string(figures_.unreadable) + " unreadable, " +
                      std::to_string(figures_.out_of_order) + " out of order, " +
                      std::to_string(figures_.colour_bad) + " with wrong colours)");
  }
  if (text_failed) {
    char line[200];
    std::snprintf(line, sizeof(line),
                  "text check failed (%ld measured, %ld unreadable, %ld out of order, PSNR p10 %.1f dB, least %.1f)",
                  text.measured(), text.unreadable(), text.out_of_order(), text.Percentile(10), options_.min_psnr);
    reasons.push_back(line);
  }
  if (options_.frames > 0 && figures_.frames < options_.frames && !facts.interrupted && !facts.window_closed) {
    reasons.push_back(std::to_string(figures_.frames) + " of " + std::to_string(options_.frames) +
                      " pictures arrived");
  }
  if (facts.write_failed) reasons.push_back(close_error);
  // Every reason after the first starts a line of its own with the command's name in front.
  for (const std::string& reason : reasons) {
    if (!result.message.empty()) result.message += "\nvexa-watch: ";
    result.message += reason;
  }
  return result;
}

// The caller holds figures_.mutex. `received_bytes` covers all subscriptions of the run, as the
// frame count does. With fewer than two pictures the video time is 0, and both rates are given as
// 0.0 rather than divided by it.
nlohmann::json WatchRun::Summary(const std::string& ended, bool window_closed, uint64_t received_bytes) {
  // Figures over the time the video ran: gaps and waits are left out.
  const double video_seconds = figures_.video_seconds;
  nlohmann::json summary = {
      {"room", options_.channel},
      {"publisher", publisher_},
      {"frames", figures_.frames},
      {"seconds", video_seconds},
      {"fps", video_seconds > 0 ? figures_.frames / video_seconds : 0.0},
      {"kbps", video_seconds > 0 ? received_bytes * 8.0 / 1000.0 / video_seconds : 0.0},
      {"first_frame_ms", figures_.first_frame_ms},
      {"first_frame_after_media_up_ms", figures_.first_after_up_ms},
      {"recorded_frames", figures_.recording.frames()},
      {"recorded_scaled_frames", figures_.recording.scaled_frames()},
      {"decoded", !options_.no_decode},
      {"ended", ended},
      {"gaps", figures_.gaps},
      {"preview", options_.preview ? nlohmann::json{{"frames_shown", preview_.frames_shown()},
                                                    {"frames_skipped", preview_.frames_skipped()},
                                                    {"window_closed", window_closed}}
                                   : nlohmann::json(nullptr)},
  };
  if (options_.check == "blocks") {
    summary["check"] = {{"pattern", "blocks"},           {"unreadable", figures_.unreadable},
                        {"out_of_order", figures_.out_of_order}, {"colour_bad", figures_.colour_bad},
                        {"worst_difference", figures_.worst},    {"first_number", figures_.first_number},
                        {"last_number", figures_.last_number}};
  }
  if (options_.check == "text") summary["check"] = figures_.text.Summary();
  return summary;
}

}  // namespace watch
}  // namespace vexa
}  // namespace talvor
