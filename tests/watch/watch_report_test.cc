// The outcome of a watch and its exit status, for every combination that
// decides it.
#include "watch/watch_report.h"

#include <gtest/gtest.h>

#include <string>

namespace talvor {
namespace vexa {
namespace test {
namespace {

using watch::NameOf;
using watch::PickOutcome;
using watch::StatusOf;
using watch::WatchFacts;
using watch::WatchOutcome;

WatchFacts Connected() {
  WatchFacts facts;
  facts.connected = true;
  facts.frames = 100;
  return facts;
}

TEST(WatchReportTest, PicksTheOutcomeAndItsStatus) {
  struct Case {
    const char* what;
    WatchFacts facts;
    WatchOutcome outcome;
    int status;
  };
  auto with = [](auto change) {
    WatchFacts facts = Connected();
    change(facts);
    return facts;
  };
  const Case cases[] = {
      {"all well", Connected(), WatchOutcome::kCompleted, 0},
      {"window closed", with([](WatchFacts& f) { f.window_closed = true; }), WatchOutcome::kWindowClosed, 0},
      {"window closed before --frames", with([](WatchFacts& f) { f.window_closed = true; f.frames_wanted = 500; }),
       WatchOutcome::kWindowClosed, 0},
      {"output not opened", WatchFacts{true}, WatchOutcome::kOutputFailed, 1},
      {"no window", with([](WatchFacts& f) { f.connected = false; f.no_preview = true; }), WatchOutcome::kNoPreview, 4},
      {"not connected", WatchFacts{}, WatchOutcome::kNotConnected, 2},
      {"interrupted while connecting", with([](WatchFacts& f) { f.connected = false; f.interrupted = true; }),
       WatchOutcome::kInterrupted, 130},
      {"interrupted beats a failed check",
       with([](WatchFacts& f) { f.interrupted = true; f.check_failed = true; f.stream_ended = true; }),
       WatchOutcome::kInterrupted, 130},
      {"interrupted before --frames", with([](WatchFacts& f) { f.interrupted = true; f.frames_wanted = 500; }),
       WatchOutcome::kInterrupted, 130},
      {"stream ended", with([](WatchFacts& f) { f.stream_ended = true; f.check_failed = true; }),
       WatchOutcome::kStreamEnded, 3},
      {"check failed", with([](WatchFacts& f) { f.check_failed = true; f.write_failed = true; }),
       WatchOutcome::kCheckFailed, 3},
      {"fewer than --frames", with([](WatchFacts& f) { f.frames_wanted = 101; f.write_failed = true; }),
       WatchOutcome::kIncomplete, 3},
      {"exactly --frames", with([](WatchFacts& f) { f.frames_wanted = 100; }), WatchOutcome::kCompleted, 0},
      {"share ended", with([](WatchFacts& f) { f.share_ended = true; }), WatchOutcome::kShareEnded, 0},
      {"share ended before --frames", with([](WatchFacts& f) { f.share_ended = true; f.frames_wanted = 500; }),
       WatchOutcome::kIncomplete, 3},
      {"share ended, window closed", with([](WatchFacts& f) { f.share_ended = true; f.window_closed = true; }),
       WatchOutcome::kWindowClosed, 0},
      {"write failed", with([](WatchFacts& f) { f.write_failed = true; }), WatchOutcome::kWriteFailed, 3},
  };
  for (const Case& c : cases) {
    const WatchOutcome outcome = PickOutcome(c.facts);
    EXPECT_EQ(NameOf(outcome), std::string(NameOf(c.outcome))) << c.what;
    EXPECT_EQ(StatusOf(outcome), c.status) << c.what;
  }
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor
