// Summary table, summary JSON and progress line of vexa-share.
#include "parent/vexa_share/share_report.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace talvor {
namespace vexa {
namespace parent {

// Turns the figures of a run into text: a one-line progress reading, an aligned table for people
// and a JSON document for scripts. The progress line mixes two spans, the frame count of the whole
// run and the rates of the latest interval. Table and JSON read the same finished ShareSummary and
// change nothing in it, so a new field has to be added to each of them separately.
// WriteSummaryJson has SummaryJson build the value and DumpJson turn it into text, then writes
// that to a file. No state is kept between calls.
std::string ProgressLine(uint64_t total_frames, const ShareFigures& interval) {
  return fmt::format("frames {} | {:.1f} fps | {:.1f} MB/s | latency p50 {:.2f} ms p99 {:.2f} ms",
                     total_frames, interval.fps, interval.megabytes_per_second,
                     interval.latency_p50_ms, interval.latency_p99_ms);
}

// Formats all fixed rows first and prints them in one loop; snapshots and errors follow as extra
// lines, only when there are some.
void PrintSummaryTable(const ShareSummary& s, std::FILE* out) {
  const ShareFigures& f = s.figures;
  // A frame count takes precedence over the duration: 120 gives "120 frames", while 0 with a
  // duration of 5 gives "5.0 s".
  const std::string requested =
      s.frames_requested > 0 ? fmt::format("{} frames", s.frames_requested)
                             : fmt::format("{:.1f} s", s.duration_requested_s);
  // For a host that had to be terminated the exit code is left out, as it would say nothing about
  // how the host itself ended. Otherwise the text reads like "exit status 3 (ended on its own)".
  const std::string host_end =
      s.host_exit.forced ? std::string("terminated after the stop time-out")
                         : fmt::format("exit status {}{}", s.host_exit.exit_code,
                                       s.host_exit.on_its_own ? " (ended on its own)" : "");
  // Printed in this order. Parts that were not used still get their row, with "none" or "off", so
  // the set of rows is the same for every run. The "rejected blocks" row shows frame_faults.
  const std::pair<const char*, std::string> rows[] = {
      {"outcome", s.outcome},
      {"host", fmt::format("{} (pid {})", s.host_path, s.host_pid)},
      {"channel id", s.id},
      {"source", s.source_detail.empty() ? std::string("unknown (no started event)")
                                         : s.source_detail},
      {"requested", fmt::format("{}x{} at {} fps, {}, valueType {}", s.width, s.height,
                                s.fps_requested, requested, s.value_type)},
      {"frames received", fmt::format("{}", f.frames)},
      {"frame rate", fmt::format("{:.2f} fps", f.fps)},
      {"throughput", fmt::format("{:.2f} MB/s ({} bytes in {:.3f} s)", f.megabytes_per_second,
                                 f.bytes, f.seconds)},
      {"latency", fmt::format("p50 {:.3f} ms, p99 {:.3f} ms, max {:.3f} ms", f.latency_p50_ms,
                              f.latency_p99_ms, f.latency_max_ms)},
      {"sequence breaks", fmt::format("{}", s.sequence_breaks)},
      {"content errors", fmt::format("{}", s.content_errors)},
      {"truncated frames", fmt::format("{}", s.truncated_frames)},
      {"rejected blocks", fmt::format("{}", s.frame_faults)},
      {"events", fmt::format("{}", s.events)},
      {"snapshots", fmt::format("{}", s.snapshots.size())},
      {"recording", s.record_path.empty()
                        ? std::string("none")
                        : fmt::format("{} frames in {}", s.recorded_frames, s.record_path)},
      {"preview", s.preview ? fmt::format("{} frames shown, {} skipped", s.preview_frames_shown,
                                          s.preview_frames_skipped)
                            : std::string("off")},
      {"room", s.channel.server.empty()
                   ? std::string("none")
                   : fmt::format("{} at {} as uid {}: {}{}", s.channel.room, s.channel.server,
                                 s.channel.uid, s.channel.joined ? "joined" : "never joined",
                                 s.channel.state.empty() ? "" : ", last " + s.channel.state)},
      {"host log", s.host_log == "-" ? std::string("shown above") : s.host_log},
      {"host end", host_end},
  };
  // Labels are padded to 18 columns, so a longer one would push its value out of line.
  std::fprintf(out, "\n%-18s %s\n", "vexa-share", "summary");
  std::fprintf(out, "%-18s %s\n", "------------------", "----------------------------------");
  for (const auto& row : rows) std::fprintf(out, "%-18s %s\n", row.first, row.second.c_str());
  for (const SnapshotRecord& snapshot : s.snapshots) {
    // The empty label puts the path lines under the value column. The cast is needed because %llu
    // expects unsigned long long, while uint64_t is unsigned long on some platforms.
    std::fprintf(out, "%-18s frame %llu: %s\n", "", static_cast<unsigned long long>(snapshot.frame_number),
                 snapshot.path.c_str());
  }
  if (!s.start_error.empty()) std::fprintf(out, "%-18s %s\n", "start error", s.start_error.c_str());
  if (!s.channel.error.empty()) {
    std::fprintf(out, "%-18s %s\n", "channel error", s.channel.error.c_str());
  }
  for (const std::string& error : s.output_errors) {
    std::fprintf(out, "%-18s %s\n", "output failed", error.c_str());
  }
  // Pushes the table out now; with a pipe or a file as `out` it could otherwise stay in the buffer
  // and appear after later output from elsewhere.
  std::fflush(out);
}

// Gives the numbers unrounded, unlike the table, and the host's exit code even when the host was
// terminated. nlohmann::json keeps object keys sorted, so the order written here is not the order
// in the output.
nlohmann::json SummaryJson(const ShareSummary& s) {
  const ShareFigures& f = s.figures;
  // Made an array explicitly: a default-constructed value would be null, and a run without
  // snapshots would then give null instead of [].
  nlohmann::json snapshots = nlohmann::json::array();
  for (const SnapshotRecord& snapshot : s.snapshots) {
    // A braced list whose elements are all pairs starting with a string becomes an object, here
    // one with the keys frame_number and path.
    snapshots.push_back({{"frame_number", snapshot.frame_number}, {"path", snapshot.path}});
  }
  // "recording", "preview" and "channel" are null when not used rather than left out, so a script
  // can rely on the keys being there.
  return {
      {"schema_version", kSummarySchemaVersion},
      {"outcome", s.outcome},
      {"start_error", s.start_error},
      {"host_log", s.host_log},
      {"host", {{"path", s.host_path},
                {"pid", s.host_pid},
                {"exit_code", s.host_exit.exit_code},
                {"forced", s.host_exit.forced},
                {"ended_on_its_own", s.host_exit.on_its_own}}},
      {"id", s.id},
      {"source", s.source},
      {"source_detail", s.source_detail},
      {"requested", {{"width", s.width},
                     {"height", s.height},
                     {"fps", s.fps_requested},
                     {"frames", s.frames_requested},
                     {"duration_s", s.duration_requested_s},
                     {"value_type", s.value_type}}},
      {"frames", f.frames},
      {"bytes", f.bytes},
      {"seconds", f.seconds},
      {"fps", f.fps},
      {"megabytes_per_second", f.megabytes_per_second},
      {"latency_ms", {{"p50", f.latency_p50_ms}, {"p99", f.latency_p99_ms}, {"max", f.latency_max_ms}}},
      {"sequence_breaks", s.sequence_breaks},
      {"content_errors", s.content_errors},
      {"truncated_frames", s.truncated_frames},
      {"rejected_blocks", s.frame_faults},
      {"events", s.events},
      {"snapshots", snapshots},
      {"recording", s.record_path.empty()
                        ? nlohmann::json(nullptr)
                        : nlohmann::json{{"path", s.record_path}, {"frames", s.recorded_frames}}},
      {"preview", s.preview ? nlohmann::json{{"frames_shown", s.preview_frames_shown},
                                             {"frames_skipped", s.preview_frames_skipped}}
                            : nlohmann::json(nullptr)},
      {"channel", s.channel.server.empty()
                      ? nlohmann::json(nullptr)
                      : nlohmann::json{{"server", s.channel.server},
                                       {"room", s.channel.room},
                                       {"uid", s.channel.uid},
                                       {"joined", s.channel.joined},
                                       {"state", s.channel.state},
                                       {"error", s.channel.error}}},
      {"output_errors", s.output_errors},
  };
}

// Replaces an existing file at `path`. `error` is written only on failure, and a write that fails
// partway can leave an incomplete file behind.
bool WriteSummaryJson(const ShareSummary& summary, const std::string& path, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *error = "cannot open " + path + " for writing: " + std::strerror(errno);
    return false;
  }
  // Goes through DumpJson rather than a plain dump(), which would throw on text that is not valid
  // UTF-8.
  const std::string text = DumpJson(SummaryJson(summary), 2) + "\n";
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // Saved before fclose, which may change errno.
  const int write_errno = errno;
  // fclose stands first so that it runs even after a failed write; with the operands swapped, the
  // short circuit would leave the file open. It also flushes the buffer, so a full disk may show
  // up only here. The message uses errno when fclose failed alone, else the saved value.
  if (std::fclose(file) != 0 || !written) {
    *error = "cannot write " + path + ": " + std::strerror(written ? errno : write_errno);
    return false;
  }
  return true;
}

std::string DumpJson(const nlohmann::json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace parent
}  // namespace vexa
}  // namespace talvor
