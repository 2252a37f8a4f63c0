// JSON Lines event log of vexa-share.
#include "parent/vexa_share/event_log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "parent/vexa_share/share_report.h"

namespace talvor {
namespace vexa {
namespace parent {

namespace {

// Only the head of an event's buffer goes to the log, enough to recognise it.
constexpr size_t kLoggedBufferBytes = 64;

// Two digits for each byte, high half first, with no separator: 0x0A 0xFF gives "0aff".
std::string Hex(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0xF]);
  }
  return text;
}

const char* SourceOf(uint32_t code) {
  return code == kCommandChannelEvent || code == kCommandChannelEventWithBuffer ? "channel"
                                                                                 : "engine";
}

}  // namespace

EventLog::~EventLog() {
  // Reached with an open file only when Close was not called; a failure here goes unreported.
  if (file_ != nullptr) std::fclose(file_);
}

bool EventLog::Open(const std::string& path, std::string* error) {
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    *error = "cannot write the event log " + path + ": " + std::strerror(errno);
    return false;
  }
  path_ = path;
  // The zero point of t_ms, taken from the steady clock so that changes to the system time do not
  // shift it.
  opened_ = std::chrono::steady_clock::now();
  return true;
}

void EventLog::Write(const HostEvent& event) {
  if (file_ == nullptr) return;
  const double t_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - opened_)
          .count();
  const nlohmann::json line = {
      {"t_ms", t_ms},
      {"code", event.code},
      {"source", SourceOf(event.code)},
      {"event", event.name},
      {"data", event.data},
      {"buffer_size", event.buffer_size},
      {"buffer_hex", Hex(event.buffer, std::min(event.buffer_size, kLoggedBufferBytes))},
      {"stated_length", event.stated_length},
  };
  const std::string text = DumpJson(line) + "\n";
  // Flushing after each line hands it to the system at once, so the lines written so far outlive a
  // crash of this process. A failure does not stop later writes, but only the first one is kept,
  // for Close to report.
  if ((std::fwrite(text.data(), 1, text.size(), file_) != text.size() ||
       std::fflush(file_) != 0) &&
      error_.empty()) {
    error_ = "cannot write " + path_ + ": " + std::strerror(errno);
  }
}

bool EventLog::Close(std::string* error) {
  // fclose comes before the test of error_, so the file is closed even after an earlier write
  // error.
  if (file_ != nullptr && std::fclose(file_) != 0 && error_.empty()) {
    error_ = "cannot write " + path_ + ": " + std::strerror(errno);
  }
  // The handle is invalid even when fclose fails; null keeps the destructor from closing it again
  // and turns later Write calls into no-ops.
  file_ = nullptr;
  if (error_.empty()) return true;
  *error = error_;
  return false;
}

}  // namespace parent
}  // namespace vexa
}  // namespace talvor
