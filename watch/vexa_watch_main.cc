// vexa-watch: watches a shared screen in a media server's video room. The
// options are in watch_options.h, the run in watch_run.h, the outcomes and
// their exit statuses (also in --help) in watch_report.h.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

#include "watch/watch_options.h"
#include "watch/watch_report.h"
#include "watch/watch_run.h"

namespace {

// Set by the signal handler, read by the run's threads: a lock-free atomic
// is safe in both.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");
void OnSignal(int) { g_interrupted = true; }

}  // namespace

int main(int argc, char** argv) {
  namespace watch = talvor::vexa::watch;
  watch::WatchOptions options;
  int exit_code = 0;
  if (!watch::ParseWatchOptions(argc, argv, &options, &exit_code)) return exit_code;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  watch::WatchResult result;
  {
    watch::WatchRun run(options, &g_interrupted);
    result = run.Execute();
  }
  if (!result.summary.is_null()) {
    std::printf("%s\n", result.summary.dump(2).c_str());
    std::fflush(stdout);
    if (!options.json.empty()) {
      std::ofstream out(options.json);
      out << result.summary.dump(2) << "\n";
      out.close();
      if (!out) {
        result.facts.write_failed = true;
        if (!result.message.empty()) result.message += "\nvexa-watch: ";
        result.message += "cannot write " + options.json;
      }
    }
  }
  if (!result.message.empty()) std::fprintf(stderr, "vexa-watch: %s\n", result.message.c_str());
  return watch::StatusOf(watch::PickOutcome(result.facts));
}
