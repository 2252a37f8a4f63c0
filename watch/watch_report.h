// How a watch ended: its outcomes with their exit statuses (one table, which
// --help prints too), the pure choice of the outcome from what happened, and
// the summary.
#ifndef WATCH_WATCH_REPORT_H_
#define WATCH_WATCH_REPORT_H_

#include <string>

#include <nlohmann/json.hpp>

namespace talvor {
namespace vexa {
namespace watch {

enum class WatchOutcome {
  kCompleted,      // --frames or --duration reached, or the stream ran to the end asked for
  kWindowClosed,   // the person closed the preview window
  kShareEnded,     // the publisher left the room: the share is over
  kBadOptions,     // the command line is wrong
  kOutputFailed,   // --record or --json could not be opened
  kNotConnected,   // the server, the room or a publisher could not be reached
  kStreamEnded,    // the stream ended before the watch was done
  kCheckFailed,    // --check: a picture did not show the pattern
  kIncomplete,     // fewer pictures than --frames arrived
  kWriteFailed,    // the recording or the summary could not be written
  kNoPreview,      // --preview could not open a window
  kInterrupted,    // Ctrl-C or SIGTERM
};

// The exit status and the summary's word for `outcome`.
[[nodiscard]] int StatusOf(WatchOutcome outcome);
[[nodiscard]] const char* NameOf(WatchOutcome outcome);
// The exit statuses, for --help.
[[nodiscard]] std::string ExitStatusHelp();

// What happened during a watch, as far as the outcome depends on it.
struct WatchFacts {
  bool output_failed = false;   // an output could not be opened before the start
  bool no_preview = false;      // --preview could not open a window
  bool connected = false;       // the first subscription's media came up
  bool interrupted = false;
  bool window_closed = false;
  bool share_ended = false;     // the publisher left the room (the server says so)
  bool stream_ended = false;    // ended otherwise (the share stopped sending, the server did not come back, ...)
  bool write_failed = false;
  bool check_failed = false;    // --check ran and found a bad picture, or saw none
  long frames = 0;
  long frames_wanted = 0;       // --frames; 0: no limit
};

// The outcome of a watch. A failure before the watch began is reported as
// it is; after that, the first of interrupted, stream ended, check failed,
// incomplete, write failed; else the window closed, the share ended, or
// completed.
[[nodiscard]] WatchOutcome PickOutcome(const WatchFacts& facts);

}  // namespace watch
}  // namespace vexa
}  // namespace talvor

#endif  // WATCH_WATCH_REPORT_H_
