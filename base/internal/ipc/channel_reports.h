// What the message endpoint and both ends of the raw-data channel share:
// the raw-data segment's channel index, the clearing of a receive buffer past
// a message, and the one error line of a segment shrunk under this process.
#ifndef BASE_INTERNAL_IPC_CHANNEL_REPORTS_H_
#define BASE_INTERNAL_IPC_CHANNEL_REPORTS_H_

#include <cstdint>
#include <cstring>
#include <string>

#include "base/internal/logging/vexa_logging.h"

namespace talvor {
namespace vexa {

inline constexpr int32_t kRawDataChannelIndex = 0;

// Zeroes buffer bytes [received, previously_received): what an earlier,
// longer message left past the end of the current one. Everything past
// `previously_received` is zero already, so the buffer past `received` reads
// as zero afterwards.
inline void ClearLeftover(char* buffer, int32_t received, int32_t previously_received) {
  if (previously_received > received) {
    std::memset(buffer + received, 0, static_cast<size_t>(previously_received - received));
  }
}

// Writes the one error line of a segment that another process shrank under
// this one: the channel is closed from then on (see shm_ipc::broken).
template <typename Channels>
void ReportShrunkSegment(Channels& channels, const char* function, const std::string& name) {
  if (channels.claim_broken_report()) {
    VEXA_LOG_ERROR(function, "id {} the segment was shrunk by another process; channel closed",
                   name.c_str());
  }
}

}  // namespace vexa
}  // namespace talvor

#endif  // BASE_INTERNAL_IPC_CHANNEL_REPORTS_H_
