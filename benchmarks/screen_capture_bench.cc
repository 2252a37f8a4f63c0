// vexa_screen_bench: CPU per frame of the engine's X11 screen capture (MIT-SHM
// grab, pointer, BGRA to I420) of a 1920x1080 Xvfb screen, beside ffmpeg's
// x11grab converting the same screen to yuv420p, in one run, in interleaved
// blocks (the machine is shared and noisy: each block pair sees the same
// load). Both sides read the screen through the same X server, so the
// server's CPU is shown too.
//
//   vexa_screen_bench [--blocks=N] [--frames=N]
//   vexa_screen_bench --still [--blocks=N] [--frames=N]
//
// --still measures what damage-driven capture saves instead: a 1080p screen
// captured at 30 frames/s, still or with a small region changing every
// frame, on a server with the DAMAGE extension (only changes are read)
// against one started without it (every frame read whole, as before
// damage-driven capture), in interleaved blocks.
//
// Figures per block: client CPU per frame (the engine's process / ffmpeg's),
// X server CPU per frame, and wall time per frame. ffmpeg's start-up is taken
// out by running it for a few frames as well and counting the difference.
// The engine's frame intervals at full speed (fps 0) give percentiles over
// every frame of every block.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks/proc_stats.h"
#include "benchmarks/sample_stats.h"
#include "talvor_rtc_wrapper/vexa_rtc_engine.h"

extern char** environ;

namespace talvor {
namespace vexa {
namespace bench {
namespace {

using namespace talvor::vexa::rtc;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kStartupFrames = 5;  // ffmpeg run that measures its own start-up

// Starts args[0] with this process's environment and returns its pid, or -1. posix_spawn does not
// search PATH, so args[0] must be a full path. The caller has to wait for the child. `argv` only
// points into `args`, which outlives the call.
pid_t Spawn(const std::vector<std::string>& args, bool quiet) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

// CPU time, user and system, of children that have ended and been waited for. A difference taken
// around one spawn and its waitpid is therefore that child's cost; a running Xvfb is not in it.
int64_t ChildrenCpuNs() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return (static_cast<int64_t>(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000000000LL +
         (static_cast<int64_t>(usage.ru_utime.tv_usec) + usage.ru_stime.tv_usec) * 1000LL;
}

// CPU time of the calling thread alone, so two readings can be subtracted only when both were
// taken on the same thread.
int64_t ThreadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// A private X server, owned by this struct: Start() leaves `pid` set only when the server answers,
// and the destructor ends and reaps it.
struct Xvfb {
  pid_t pid = -1;
  std::string name;
  bool Start(const std::vector<std::string>& extra_args = {}) {
    // The first number tried depends on the pid, so that runs side by side tend not to compete for
    // one: pid 12345 starts at 745. The search ends at 899.
    for (int number = 700 + static_cast<int>(getpid() % 100); number < 900; ++number) {
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
      if (access(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), F_OK) == 0 ||
          access(socket.c_str(), F_OK) == 0) {
        continue;
      }
      name = ":" + std::to_string(number);
      // -noreset matters: without it the server would reset when its last client leaves, and the
      // picture would be lost as soon as Draw() closes its connection.
      std::vector<std::string> args = {"/usr/bin/Xvfb", name, "-screen", "0",
                                       std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                                           "x24",
                                       "-nolisten", "tcp", "-noreset"};
      args.insert(args.end(), extra_args.begin(), extra_args.end());
      pid = Spawn(args, true);
      if (pid < 0) return false;
      // Up to 500 tries 20 ms apart, so about 10 s before this number is given up and the next one
      // tried.
      for (int i = 0; i < 500; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) break;  // lost the number
        if (access(socket.c_str(), F_OK) == 0) {
          // The socket file alone does not prove that the server answers; a completed connection
          // does.
          if (Display* display = XOpenDisplay(name.c_str())) {
            XCloseDisplay(display);
            return true;
          }
        }
        usleep(20000);
      }
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
    return false;
  }
  ~Xvfb() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// A screen with some content: colour bands and a grid of blocks.
void Draw(const std::string& display_name) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return;
  const Window root = DefaultRootWindow(display);
  GC gc = XCreateGC(display, root, 0, nullptr);
  for (int y = 0; y < kHeight; y += 60) {
    for (int x = 0; x < kWidth; x += 80) {
      // The colour follows from the position alone, so each server shows the same picture: the
      // block at x = 80, y = 0 gets 633520 (0x09aab0). The 24 x 18 blocks cover the whole screen.
      XSetForeground(display, gc, static_cast<unsigned long>((x * 7919 + y * 104729) & 0xffffff));
      XFillRectangle(display, root, gc, x, y, 80, 60);
    }
  }
  XFreeGC(display, gc);
  // Waits until the server has done the drawing, so that this work does not fall into the first
  // capture.
  XSync(display, False);
  XCloseDisplay(display);
}

// Collects what one capture delivers and lets the measuring thread wait for its end. Only
// `stopped_` is shared under the mutex while a capture runs. The sample vectors have no lock: the
// measuring code touches them before a start or after WaitStopped() has returned true.
class CaptureRun : public VexaEventHandler, public VexaVideoFrameBufferDelegate {
 public:
  void OnEvent(const char* event, const char*, const void*, unsigned int) override { Note(event); }
  void OnEvent(const char* event, const char*) override { Note(event); }
  void OnVideoFrameReceived(const VexaVideoFrame& frame, const VexaVideoFrameBufferConfig&) override {
    // Intervals come from the frames' capture stamps, not from their arrival here. The first frame
    // after Reset() has no predecessor, so 150 frames give 149 intervals and the pause between two
    // runs is never counted.
    if (last_ns_ != 0) intervals_.push_back(frame.capture_time_ns - last_ns_);
    last_ns_ = frame.capture_time_ns;
    const int64_t cpu = ThreadCpuNs();
    if (frame.frame_number == 0) first_thread_cpu_ns_ = cpu;
    // The capture thread's CPU from one delivery to the next: one frame's
    // reading, conversion and delivery.
    if (frame.frame_number > 0) frame_cpu_ns_.push_back(cpu - last_thread_cpu_ns_);
    last_thread_cpu_ns_ = cpu;
  }
  // False after 60 s without the stop event. The predicate also covers a stop that came before the
  // wait began.
  bool WaitStopped() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [this] { return stopped_; });
  }
  // Must come before each start: a `stopped_` left over from the last run would end the next wait
  // at once. The sample vectors are kept, so they grow over several runs unless the caller clears
  // them.
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = false;
    last_ns_ = 0;
  }
  std::vector<int64_t> intervals_;
  std::vector<int64_t> frame_cpu_ns_;
  int64_t last_ns_ = 0;
  int64_t first_thread_cpu_ns_ = 0;
  int64_t last_thread_cpu_ns_ = 0;

 private:
  void Note(const char* event) {
    if (std::strcmp(event, kEventScreenCaptureStopped) != 0) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

struct BlockFigures {
  double client_cpu_us = 0;  // per frame
  double server_cpu_us = 0;
  double wall_us = 0;
};

// For an even count this is the upper of the two middle values: of 10 values, the sixth smallest.
// It sorts a copy, so the callers' vectors stay in block order.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// An engine in JSON object mode whose I420 frames and events go to a
// CaptureRun.
struct BenchEngine {
  BenchEngine() {
    SetJsonParameterMode(JsonParameterMode::kObject);
    engine.SetEventHandler(&run);
    engine.raw_data()->observer_manager.Attach(&buffers);
    (void)buffers.EnableVideoFrameBuffer(
        VexaVideoFrameBuffer(VexaVideoFrameType::kI420, &run, 0, 0), nullptr);
  }
  // `run` and `buffers` are declared before `engine` so that they are destroyed after it: the
  // engine holds pointers to both.
  CaptureRun run;
  VexaVideoFrameBufferManager buffers;
  VexaRtcEngine engine{nullptr, EngineType::kScreenShare, nullptr};
};

// Changes a 320x64 region of the screen every 33 ms (a line of text being
// typed, a clock) until stopped; counts its own CPU so that it can be taken
// out of the process's.
class RegionPainter {
 public:
  // The thread opens a display connection of its own. If that fails it paints nothing and its CPU
  // time stays 0.
  void Start(const std::string& display_name) {
    stop_ = false;
    thread_ = std::thread([this, display_name] {
      Display* display = XOpenDisplay(display_name.c_str());
      if (display == nullptr) return;
      const Window root = DefaultRootWindow(display);
      GC gc = XCreateGC(display, root, 0, nullptr);
      for (unsigned long n = 0; !stop_.load(); ++n) {
        // Multiplying by an odd number keeps the low 24 bits different for successive n, so each
        // fill really changes pixels.
        XSetForeground(display, gc, (n * 2654435761u) & 0xffffff);
        XFillRectangle(display, root, gc, 200, 200 + static_cast<int>(n % 4) * 16, 320, 16);
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
      }
      XFreeGC(display, gc);
      XCloseDisplay(display);
      // A thread's CPU clock starts at zero with the thread, so a single reading at the end covers
      // its whole life.
      cpu_ns_ = ThreadCpuNs();
    });
  }
  // The join makes `cpu_ns_` readable here without a lock. For a painter that was never started
  // there is nothing to join and the result is 0, so callers can subtract it in either scene.
  int64_t Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return cpu_ns_;
  }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  int64_t cpu_ns_ = 0;
};

// Damage-driven capture against whole-frame capture, at 30 frames/s.
int MainStill(int blocks, int frames) {
  Xvfb with_damage;
  Xvfb without_damage;
  // The two servers run side by side; the lock file of the first makes the second move on to
  // another display number.
  if (!with_damage.Start() || !without_damage.Start({"-extension", "DAMAGE"})) {
    std::fprintf(stderr, "vexa_screen_bench: could not start Xvfb\n");
    return 1;
  }
  Draw(with_damage.name);
  Draw(without_damage.name);
  BenchEngine bench;
  VexaRtcEngine& engine = bench.engine;
  CaptureRun& run = bench.run;
  struct Figures {
    std::vector<double> client_pct, server_pct;  // of one core, per block
    std::vector<int64_t> frame_cpu_ns;           // every frame of every block
  };
  // [scene][server]: scene 0 still, 1 a changing region; server 0 damage, 1 none.
  Figures figures[2][2];
  // One capture of `frames` frames from `server`, its figures appended to `out`. Nothing is
  // appended when it fails.
  auto measure = [&](const Xvfb& server, bool region, Figures* out) {
    run.Reset();
    run.frame_cpu_ns_.clear();
    RegionPainter painter;
    // At 30 frames/s the default 150 frames take about 5 s. WaitStopped() gives up after 60 s, so
    // a run of more than about 1800 frames would count as failed.
    const std::string params = "{\"source\":\"screen\",\"display\":\"" + server.name +
                               "\",\"fps\":30,\"frames\":" + std::to_string(frames) + "}";
    char result[kVexaResultSize];
    if (region) painter.Start(server.name);
    const int64_t server_before = ProcessCpuNs(server.pid);
    const int64_t own_before = OwnCpuNs();
    const int64_t wall_before = NowNs();
    // The call only starts the capture; the stop event marks its end, so the wait is part of the
    // measured time.
    const bool ok = engine.CallApi(ApiTypeEngine::kStartScreenCapture, params.c_str(), result) == 0 &&
                    run.WaitStopped();
    const int64_t wall = NowNs() - wall_before;
    const int64_t own = OwnCpuNs() - own_before;
    const int64_t server_cpu = ProcessCpuNs(server.pid) - server_before;
    // Comes before the failure check so that the thread is joined on both paths; destroying a
    // joinable std::thread would end the program.
    const int64_t painter_cpu = painter.Stop();
    if (!ok) {
      std::fprintf(stderr, "vexa_screen_bench: capture failed: %s\n", result);
      return false;
    }
    // The painter runs in this process, so its CPU time is taken out of the client's share. 500 ms
    // of CPU over 5 s of wall time is 10%.
    out->client_pct.push_back(100.0 * static_cast<double>(own - painter_cpu) / wall);
    out->server_pct.push_back(100.0 * static_cast<double>(server_cpu) / wall);
    out->frame_cpu_ns.insert(out->frame_cpu_ns.end(), run.frame_cpu_ns_.begin(),
                             run.frame_cpu_ns_.end());
    return true;
  };
  Figures unused;
  // One uncounted run on each server, so that first-use costs stay out of block 0.
  if (!measure(with_damage, false, &unused) || !measure(without_damage, false, &unused)) return 1;
  for (int block = 0; block < blocks; ++block) {
    for (int scene = 0; scene < 2; ++scene) {
      // Alternate which goes first, so neither always meets the other's after-effects.
      const int first = block % 2;
      for (int k = 0; k < 2; ++k) {
        // Block 0 runs sides 0, 1 and block 1 runs 1, 0. Results are filed by side, not by order,
        // so the output columns stay put.
        const int side = k == 0 ? first : 1 - first;
        if (!measure(side == 0 ? with_damage : without_damage, scene == 1, &figures[scene][side])) {
          return 1;
        }
      }
      std::printf("block %2d %-6s: damage %5.2f%% cpu + %5.2f%% X | whole frames %5.2f%% cpu + "
                  "%5.2f%% X\n",
                  block, scene == 0 ? "still" : "region", figures[scene][0].client_pct.back(),
                  figures[scene][0].server_pct.back(), figures[scene][1].client_pct.back(),
                  figures[scene][1].server_pct.back());
      std::fflush(stdout);
    }
  }
  std::printf("\n1920x1080 Xvfb at 30 frames/s, %d blocks of %d frames; CPU in %% of one core, "
              "medians over blocks:\n",
              blocks, frames);
  for (int scene = 0; scene < 2; ++scene) {
    std::vector<double> ratio;
    for (int block = 0; block < blocks; ++block) {
      // Each ratio pairs two runs made one after the other in the same block, so load that slows
      // both largely cancels out. 2% + 1% against 10% + 5% gives 0.2; below 1, damage-driven
      // capture is the cheaper.
      ratio.push_back((figures[scene][0].client_pct[block] + figures[scene][0].server_pct[block]) /
                      (figures[scene][1].client_pct[block] + figures[scene][1].server_pct[block]));
    }
    for (int side = 0; side < 2; ++side) {
      // Percentiles are taken over the frames of all blocks together, unlike the process and
      // server figures, which are medians of one value per block.
      const SampleSummary frame_cpu = Summarize(figures[scene][side].frame_cpu_ns);
      std::printf("  %-6s %-12s: process %5.2f%%, X server %5.2f%%; capture thread per frame "
                  "(%zu samples) p50 %.0f us, p99 %.0f us\n",
                  scene == 0 ? "still" : "region", side == 0 ? "damage" : "whole frames",
                  Median(figures[scene][side].client_pct), Median(figures[scene][side].server_pct),
                  frame_cpu.count, frame_cpu.p50_us, frame_cpu.p99_us);
    }
    std::printf("  %-6s ratio damage / whole frames (process + X server): %.3f (min %.3f, max "
                "%.3f)\n",
                scene == 0 ? "still" : "region", Median(ratio),
                *std::min_element(ratio.begin(), ratio.end()),
                *std::max_element(ratio.begin(), ratio.end()));
  }
  return 0;
}

int Main(int argc, char** argv) {
  int blocks = 10;
  int frames = 150;
  bool still = false;
  for (int i = 1; i < argc; ++i) {
    // atoi gives 0 for text that is not a number, so "--blocks=x" means 1 block. At least one
    // block is needed, because the summaries take the minimum and maximum of the per-block ratios.
    // In the same way "--frames=5" is raised to 20.
    if (std::strncmp(argv[i], "--blocks=", 9) == 0) blocks = std::max(1, std::atoi(argv[i] + 9));
    if (std::strncmp(argv[i], "--frames=", 9) == 0) frames = std::max(20, std::atoi(argv[i] + 9));
    if (std::strcmp(argv[i], "--still") == 0) still = true;
  }
  // Branches off before the ffmpeg check, since this mode does not use ffmpeg.
  if (still) return MainStill(blocks, frames);
  Xvfb xvfb;
  if (!xvfb.Start()) {
    std::fprintf(stderr, "vexa_screen_bench: could not start Xvfb\n");
    return 1;
  }
  Draw(xvfb.name);
  if (access("/usr/bin/ffmpeg", X_OK) != 0) {
    std::fprintf(stderr, "vexa_screen_bench: /usr/bin/ffmpeg is missing (Debian package ffmpeg)\n");
    return 1;
  }

  BenchEngine bench;
  VexaRtcEngine& engine = bench.engine;
  CaptureRun& run = bench.run;
  const std::string params = "{\"source\":\"screen\",\"display\":\"" + xvfb.name +
                             "\",\"fps\":0,\"frames\":" + std::to_string(frames) + "}";

  // One engine capture, averaged over its frames. The readings enclose the whole run, so starting
  // and stopping the capture is spread over the frames too.
  auto run_engine = [&](BlockFigures* out) {
    run.Reset();
    char result[kVexaResultSize];
    const int64_t server_before = ProcessCpuNs(xvfb.pid);
    const int64_t own_before = OwnCpuNs();
    const int64_t wall_before = NowNs();
    if (engine.CallApi(ApiTypeEngine::kStartScreenCapture, params.c_str(), result) != 0 ||
        !run.WaitStopped()) {
      std::fprintf(stderr, "vexa_screen_bench: capture failed: %s\n", result);
      return false;
    }
    const double wall = static_cast<double>(NowNs() - wall_before);
    // Nanoseconds to microseconds per frame: 600 ms of CPU over 150 frames is 4000 us.
    out->client_cpu_us = (OwnCpuNs() - own_before) / 1000.0 / frames;
    out->server_cpu_us = (ProcessCpuNs(xvfb.pid) - server_before) / 1000.0 / frames;
    out->wall_us = wall / 1000.0 / frames;
    return true;
  };
  // Runs ffmpeg once for `count` frames and gives its total costs in nanoseconds. The outputs are
  // written only on success.
  auto ffmpeg_once = [&](int count, int64_t* client, int64_t* server, int64_t* wall) {
    const int64_t children_before = ChildrenCpuNs();
    const int64_t server_before = ProcessCpuNs(xvfb.pid);
    const int64_t wall_before = NowNs();
    // The high frame rate asks for a frame each millisecond, so that ffmpeg is not paced at a
    // usual video rate, and the null output discards the converted frames. Not quiet, so ffmpeg's
    // own error messages reach the terminal.
    const pid_t pid = Spawn({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab",
                             "-framerate", "1000", "-video_size",
                             std::to_string(kWidth) + "x" + std::to_string(kHeight), "-i",
                             xvfb.name, "-frames:v", std::to_string(count), "-pix_fmt", "yuv420p",
                             "-f", "null", "-"},
                            false);
    int status = 0;
    // The pid test has to come first: waitpid(-1) would wait for any child, the X server among
    // them. The wait must also precede the ChildrenCpuNs() reading below, which sees only children
    // already reaped.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "vexa_screen_bench: ffmpeg failed\n");
      return false;
    }
    *wall = NowNs() - wall_before;
    *client = ChildrenCpuNs() - children_before;
    *server = ProcessCpuNs(xvfb.pid) - server_before;
    return true;
  };
  auto run_ffmpeg = [&](BlockFigures* out) {
    // Takes the start-up out by subtraction: with 150 frames, one run of 155 and one of 5 differ
    // by exactly 150. If they cost 1650 ms and 150 ms of CPU, that leaves 1500 ms, or 10000 us per
    // frame.
    int64_t client_long, server_long, wall_long, client_short, server_short, wall_short;
    if (!ffmpeg_once(frames + kStartupFrames, &client_long, &server_long, &wall_long) ||
        !ffmpeg_once(kStartupFrames, &client_short, &server_short, &wall_short)) {
      return false;
    }
    out->client_cpu_us = (client_long - client_short) / 1000.0 / frames;
    out->server_cpu_us = (server_long - server_short) / 1000.0 / frames;
    out->wall_us = (wall_long - wall_short) / 1000.0 / frames;
    return true;
  };

  // A warm-up of each, not counted.
  BlockFigures unused;
  if (!run_engine(&unused) || !run_ffmpeg(&unused)) return 1;
  // Reset() keeps the intervals, so those of the warm-up have to be dropped here to stay out of
  // the percentiles.
  run.intervals_.clear();

  std::vector<double> ratio_client, ratio_total, engine_client, engine_server, engine_wall,
      ffmpeg_client, ffmpeg_server, ffmpeg_wall;
  for (int block = 0; block < blocks; ++block) {
    BlockFigures ours, theirs;
    // Alternate which goes first, so neither always meets the other's after-effects.
    const bool engine_first = block % 2 == 0;
    // Even blocks run the engine first and odd blocks ffmpeg; the next line runs the other one, so
    // both `ours` and `theirs` are filled before they are used.
    if (engine_first ? !run_engine(&ours) : !run_ffmpeg(&theirs)) return 1;
    if (engine_first ? !run_ffmpeg(&theirs) : !run_engine(&ours)) return 1;
    engine_client.push_back(ours.client_cpu_us);
    engine_server.push_back(ours.server_cpu_us);
    engine_wall.push_back(ours.wall_us);
    ffmpeg_client.push_back(theirs.client_cpu_us);
    ffmpeg_server.push_back(theirs.server_cpu_us);
    ffmpeg_wall.push_back(theirs.wall_us);
    // Below 1 the engine used less CPU per frame than ffmpeg in this block.
    ratio_client.push_back(ours.client_cpu_us / theirs.client_cpu_us);
    ratio_total.push_back((ours.client_cpu_us + ours.server_cpu_us) /
                          (theirs.client_cpu_us + theirs.server_cpu_us));
    std::printf("block %2d: engine %7.0f us cpu + %6.0f us X server, %7.0f us wall | ffmpeg "
                "%7.0f us cpu + %6.0f us X server, %7.0f us wall | client ratio %.3f\n",
                block, ours.client_cpu_us, ours.server_cpu_us, ours.wall_us,
                theirs.client_cpu_us, theirs.server_cpu_us, theirs.wall_us, ratio_client.back());
    std::fflush(stdout);
  }
  // Intervals of all counted runs together: 10 blocks of 150 delivered frames give 10 x 149 = 1490
  // samples.
  const SampleSummary intervals = Summarize(run.intervals_);
  std::printf("\n1920x1080 Xvfb, %d blocks of %d frames, medians over blocks (per frame):\n",
              blocks, frames);
  std::printf("  engine capture+convert : %8.0f us CPU, X server %6.0f us, wall %6.0f us\n",
              Median(engine_client), Median(engine_server), Median(engine_wall));
  std::printf("  ffmpeg x11grab yuv420p : %8.0f us CPU, X server %6.0f us, wall %6.0f us\n",
              Median(ffmpeg_client), Median(ffmpeg_server), Median(ffmpeg_wall));
  std::printf("  ratio engine/ffmpeg    : client CPU %.3f (min %.3f, max %.3f), with X server %.3f\n",
              Median(ratio_client), *std::min_element(ratio_client.begin(), ratio_client.end()),
              *std::max_element(ratio_client.begin(), ratio_client.end()), Median(ratio_total));
  // The rate is derived from the median interval: 5000 us means 200 frames/s. Without samples the
  // median is 0 and the rate is printed as 0 rather than divided by it.
  std::printf("  engine frame interval at fps 0 (%zu samples): p50 %.0f us, p99 %.0f us -> %.0f "
              "frames/s on its capture thread\n",
              intervals.count, intervals.p50_us, intervals.p99_us,
              intervals.p50_us > 0 ? 1e6 / intervals.p50_us : 0.0);
  return 0;
}

}  // namespace
}  // namespace bench
}  // namespace vexa
}  // namespace talvor

int main(int argc, char** argv) { return talvor::vexa::bench::Main(argc, argv); }
