// The outcomes of vexa-watch and the choice among them.
#include "watch/watch_report.h"

namespace talvor {
namespace vexa {
namespace watch {

namespace {

// One row ties an outcome to its summary word and exit status, so the help text and the returned
// status cannot drift apart. Several outcomes may share a status.
struct OutcomeRow {
  WatchOutcome outcome;
  const char* name;
  int status;
  const char* meaning;  // for --help; null where another row of the status says it
};

// Every outcome once; --help lists the statuses in this order.
constexpr OutcomeRow kOutcomes[] = {
    {WatchOutcome::kCompleted, "completed", 0, "done, the share ended, or the preview window was closed"},
    {WatchOutcome::kWindowClosed, "window closed", 0, nullptr},
    {WatchOutcome::kShareEnded, "share ended", 0, nullptr},
    {WatchOutcome::kBadOptions, "bad options", 1, "the command line is wrong, or an output cannot be opened"},
    {WatchOutcome::kOutputFailed, "output failed", 1, nullptr},
    {WatchOutcome::kNotConnected, "not connected", 2, "the server, the room or the publisher could not be reached"},
    {WatchOutcome::kStreamEnded, "stream ended", 3,
     "the stream ended otherwise (the share stopped sending, the server did not come back), fewer pictures "
     "than --frames arrived, a write failed, or the pattern check failed"},
    {WatchOutcome::kCheckFailed, "check failed", 3, nullptr},
    {WatchOutcome::kIncomplete, "incomplete", 3, nullptr},
    {WatchOutcome::kWriteFailed, "write failed", 3, nullptr},
    {WatchOutcome::kNoPreview, "no preview", 4, "--preview could not open a window"},
    {WatchOutcome::kInterrupted, "interrupted", 130, "interrupted (Ctrl-C, SIGTERM)"},
};

// A linear search through the table; a new outcome needs a row of its own, or it would be reported
// as completed with status 0.
const OutcomeRow& RowOf(WatchOutcome outcome) {
  for (const OutcomeRow& row : kOutcomes) {
    if (row.outcome == outcome) return row;
  }
  return kOutcomes[0];  // not reached: every outcome has a row
}

}  // namespace

int StatusOf(WatchOutcome outcome) { return RowOf(outcome).status; }

const char* NameOf(WatchOutcome outcome) { return RowOf(outcome).name; }

std::string ExitStatusHelp() {
  std::string text = "Exit status:";
  const char* separator = " ";
  for (const OutcomeRow& row : kOutcomes) {
    // Rows without a meaning are skipped, so 0, 1 and 3 appear once each although several outcomes
    // return them.
    if (row.meaning == nullptr) continue;
    text += separator + std::to_string(row.status) + " " + row.meaning;
    separator = "; ";
  }
  return text + ". When several apply: 130, then 3.";
}

// The first matching test wins, so the order of the tests is the precedence. The interrupt is
// tested before the connection because an interrupted Connect leaves `connected` false too, and
// should still end with 130 rather than 2.
WatchOutcome PickOutcome(const WatchFacts& facts) {
  if (facts.output_failed) return WatchOutcome::kOutputFailed;
  if (facts.no_preview) return WatchOutcome::kNoPreview;
  if (facts.interrupted) return WatchOutcome::kInterrupted;
  if (!facts.connected) return WatchOutcome::kNotConnected;
  if (facts.stream_ended) return WatchOutcome::kStreamEnded;
  if (facts.check_failed) return WatchOutcome::kCheckFailed;
  // With 100 pictures wanted and 60 seen the watch is incomplete, unless the viewer closed the
  // window, which is a chosen early end.
  if (facts.frames_wanted > 0 && facts.frames < facts.frames_wanted && !facts.window_closed) {
    return WatchOutcome::kIncomplete;
  }
  // Tested before the endings with status 0, so that a lost recording is not reported as success.
  if (facts.write_failed) return WatchOutcome::kWriteFailed;
  if (facts.window_closed) return WatchOutcome::kWindowClosed;
  return facts.share_ended ? WatchOutcome::kShareEnded : WatchOutcome::kCompleted;
}

}  // namespace watch
}  // namespace vexa
}  // namespace talvor
