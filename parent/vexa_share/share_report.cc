// Summary table, summary JSON and progress line of vexa-share.
#include "parent/vexa_share/share_report.h"

#include <cstdio>

#include <fmt/format.h>

#include "base/internal/logging/vexa_system_error.h"

namespace talvor {
namespace vexa {
namespace parent {

std::string ProgressLine(uint64_t total_frames, const ShareFigures& interval) {
  return fmt::format("frames {} | {:.1f} fps | {:.1f} MB/s | latency p50 {:.2f} ms p99 {:.2f} ms",
                     total_frames, interval.fps, interval.megabytes_per_second,
                     interval.latency_p50_ms, interval.latency_p99_ms);
}

void PrintSummaryTable(const ShareSummary& s, std::FILE* out) {
  const ShareFigures& f = s.figures;
  const std::string requested =
      s.frames_requested > 0 ? fmt::format("{} frames", s.frames_requested)
                             : fmt::format("{:.1f} s", s.duration_requested_s);
  const std::string host_end =
      s.host_exit.forced ? std::string("terminated after the stop time-out")
                         : fmt::format("exit status {}{}", s.host_exit.exit_code,
                                       s.host_exit.on_its_own ? " (ended on its own)" : "");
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
      {"host end", host_end},
  };
  std::fprintf(out, "\n%-18s %s\n", "vexa-share", "summary");
  std::fprintf(out, "%-18s %s\n", "------------------", "----------------------------------");
  for (const auto& row : rows) std::fprintf(out, "%-18s %s\n", row.first, row.second.c_str());
  for (const SnapshotRecord& snapshot : s.snapshots) {
    std::fprintf(out, "%-18s frame %llu: %s\n", "", static_cast<unsigned long long>(snapshot.frame_number),
                 snapshot.path.c_str());
  }
  std::fflush(out);
}

nlohmann::json SummaryJson(const ShareSummary& s) {
  const ShareFigures& f = s.figures;
  nlohmann::json snapshots = nlohmann::json::array();
  for (const SnapshotRecord& snapshot : s.snapshots) {
    snapshots.push_back({{"frame_number", snapshot.frame_number}, {"path", snapshot.path}});
  }
  return {
      {"outcome", s.outcome},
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
  };
}

bool WriteSummaryJson(const ShareSummary& summary, const std::string& path, std::string* error) {
  // std::FILE keeps the system's reason in errno, which a stream drops.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *error = "cannot open " + path + " for writing" + SystemErrorSuffix(LastSystemError());
    return false;
  }
  const std::string text = DumpJson(SummaryJson(summary), 2) + '\n';
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const int write_error = written ? 0 : LastSystemError();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    *error = "cannot write " + path + SystemErrorSuffix(written ? LastSystemError() : write_error);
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
