// Writes every event of the host to a JSON Lines file, one object per line.
#ifndef PARENT_VEXA_SHARE_EVENT_LOG_H_
#define PARENT_VEXA_SHARE_EVENT_LOG_H_

#include <chrono>
#include <cstdio>
#include <string>

#include "parent/host_controller.h"

namespace talvor {
namespace vexa {
namespace parent {

// Used from the controller's event thread only; not synchronised.
class EventLog {
 public:
  EventLog() = default;
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Creates (or empties) the file. False with the reason in `error`.
  [[nodiscard]] bool Open(const std::string& path, std::string* error);
  // One line: {"t_ms", "code", "source", "event", "data", "buffer_size",
  // "buffer_hex" (the first bytes), "stated_length"}. Nothing when not open.
  void Write(const HostEvent& event);
  // Closes the file. False with the first write error in `error`.
  [[nodiscard]] bool Close(std::string* error);

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  std::string error_;  // the first write error
  std::chrono::steady_clock::time_point opened_{};
};

}  // namespace parent
}  // namespace vexa
}  // namespace talvor

#endif  // PARENT_VEXA_SHARE_EVENT_LOG_H_
