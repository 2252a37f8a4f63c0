// The end of a vexa-share run: the summary as a table for people and as JSON
// for scripts, and the one-line live progress.
#ifndef PARENT_VEXA_SHARE_SHARE_REPORT_H_
#define PARENT_VEXA_SHARE_SHARE_REPORT_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "parent/host_controller.h"
#include "parent/vexa_share/share_stats.h"

namespace talvor {
namespace vexa {
namespace parent {

struct SnapshotRecord {
  uint64_t frame_number = 0;
  std::string path;
};

// The version of the summary JSON's layout (README, "Summary JSON"). It goes
// up when a field changes meaning or goes away; added fields keep it.
inline constexpr int kSummarySchemaVersion = 1;

// The room shared into with --server.
struct ChannelSummary {
  std::string server;  // empty: no server was given
  std::string room;
  uint32_t uid = 0;
  bool joined = false;  // the server reported the media path as up
  std::string state;    // the last connection state reported
  std::string error;    // why the channel failed or was lost; empty when it did not
};

struct ShareSummary {
  // "completed", "interrupted", "window closed", "host died", "host did not stop",
  // "incomplete", "bad frames", "channel failed", "start failed", "capture failed"
  std::string outcome;
  std::string start_error;  // why the host, or its capture, could not be started
  std::string host_log;     // where the host's output went: a path, or "-"
  std::string host_path;
  std::string id;
  int32_t host_pid = 0;
  std::string source;         // what the engine ran: "pattern" or "screen"
  std::string source_detail;  // e.g. "screen :1 [0,0,1920,1080] mit-shm, pointer drawn"
  int width = 0;
  int height = 0;
  int fps_requested = 0;
  int frames_requested = 0;  // 0: a timed run
  double duration_requested_s = 0;
  int value_type = 0;
  ShareFigures figures;
  uint64_t sequence_breaks = 0;
  uint64_t content_errors = 0;
  uint64_t truncated_frames = 0;
  uint64_t frame_faults = 0;  // blocks refused as inconsistent frames
  uint64_t events = 0;
  HostExit host_exit;
  std::vector<SnapshotRecord> snapshots;
  std::string record_path;  // empty: no recording
  uint64_t recorded_frames = 0;
  bool preview = false;
  uint64_t preview_frames_shown = 0;
  uint64_t preview_frames_skipped = 0;
  ChannelSummary channel;
  // Outputs that failed during or after the run (snapshots, recording,
  // event log, the summary JSON itself); any makes the exit status 5.
  std::vector<std::string> output_errors;
};

// "frames 120 | 30.0 fps | 41.5 MB/s | latency p50 0.81 ms p99 1.90 ms"
[[nodiscard]] std::string ProgressLine(uint64_t total_frames, const ShareFigures& interval);

void PrintSummaryTable(const ShareSummary& summary, std::FILE* out);

[[nodiscard]] nlohmann::json SummaryJson(const ShareSummary& summary);

// Writes the summary JSON to `path`. False with the reason in `error`.
[[nodiscard]] bool WriteSummaryJson(const ShareSummary& summary, const std::string& path,
                                    std::string* error);

// JSON text of a value whose texts may come from another process: bytes that
// are not UTF-8 are replaced instead of aborting the dump.
[[nodiscard]] std::string DumpJson(const nlohmann::json& value, int indent = -1);

}  // namespace parent
}  // namespace vexa
}  // namespace talvor

#endif  // PARENT_VEXA_SHARE_SHARE_REPORT_H_
