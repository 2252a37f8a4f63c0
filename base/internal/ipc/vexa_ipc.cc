// The message endpoint VexaIpc.
#include "base/internal/ipc/vexa_ipc.h"


#include <algorithm>
#include <cstring>
#include <vector>

#include "base/internal/ipc/channel_reports.h"
#include "base/internal/logging/vexa_logging.h"
#include "base/internal/logging/vexa_system_error.h"

namespace talvor {
namespace vexa {

namespace {

// Carries messages both ways over a shared segment with one channel per direction. Listen creates
// the segment and Connect attaches to it, and the two take opposite roles on the same two
// channels. After that, Write packs command and length into a small header in front of the
// payload, and Run unpacks them and calls the handler. The mutex serialises setup, sending and
// detaching; Run takes no lock, so the handler may call Send. Disconnect ends both directions
// through the channels' stop flag.
constexpr int32_t kRequestChannel = 0;  // creating side to opening side
constexpr int32_t kReplyChannel = 1;    // opening side to creating side

// Shifting instead of copying memory fixes the byte order whatever the machine: 0x01020304 is
// stored as 04 03 02 01.
void StoreLittleEndian32(uint32_t value, unsigned char* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t LoadLittleEndian32(const unsigned char* in) {
  uint32_t value = 0;
  // The cast comes before the shift because a byte promotes to signed int, where a value of 0x80
  // or more shifted by 24 would not fit.
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(in[i]) << (8 * i);
  return value;
}

}  // namespace

VexaIpc::VexaIpc(VexaIpcHandler* handler) : handler_(handler) {}

// Disconnect takes and releases the mutex itself, so the lock here must come after it; std::mutex
// cannot be locked twice by one thread.
VexaIpc::~VexaIpc() {
  Disconnect();
  std::lock_guard<std::mutex> lock(mutex_);
  // Set only once Listen has fully succeeded; a failed Listen has already closed and removed what
  // it made.
  if (is_listener_) {
    channels_.close();
    channels_.remove(id_);
  }
}

bool VexaIpc::Initialize(const char* id) {
  id_ = id;
  VEXA_LOG_DEBUG("talvor::vexa::VexaIpc::Initialize", "id {}", id_.c_str());
  return true;
}

bool VexaIpc::Listen() {
  std::lock_guard<std::mutex> lock(mutex_);
  VEXA_LOG_DEBUG("talvor::vexa::VexaIpc::Listen", "id {}", id_.c_str());
  last_error_ = 0;
  // Disconnect leaves the stop flag raised, and a Send on the new attachment would give up if it
  // stayed so.
  channels_.clear_stop();
  // Two channels, for the indexes 0 and 1 used below. Creating comes before opening, since open
  // attaches to the segment by its name.
  int32_t result = channels_.create(id_, 2);
  if (result != 0) {
    last_error_ = channels_.last_error();
    VEXA_LOG_ERROR("talvor::vexa::VexaIpc::Listen", "create {}{}",
                   result, SystemErrorSuffix(last_error_));
    return false;
  }
  result = channels_.open(id_);
  if (result != 0) {
    last_error_ = channels_.last_error();
    VEXA_LOG_ERROR("talvor::vexa::VexaIpc::Listen", "open {}{}",
                   result, SystemErrorSuffix(last_error_));
    channels_.remove(id_);
    return false;
  }
  if (channels_.open_channel(kRequestChannel, shm_role::writer) != 0) {
    VEXA_LOG_ERROR("talvor::vexa::VexaIpc::Listen", "open_channel write {}", -1);
    channels_.close();
    channels_.remove(id_);
    return false;
  }
  if (channels_.open_channel(kReplyChannel, shm_role::reader) != 0) {
    VEXA_LOG_ERROR("talvor::vexa::VexaIpc::Listen", "open_channel read {}", -1);
    // Undone in reverse order: the role is given back while the segment is still mapped, then it
    // is unmapped and its name removed.
    channels_.close_channel(kRequestChannel, shm_role::writer);
    channels_.close();
    channels_.remove(id_);
    return false;
  }
  // Set last, because this flag decides which roles Disconnect releases, which channels Run and
  // Write use, and whether the destructor removes the segment.
  is_listener_ = true;
  return true;
}

bool VexaIpc::Connect() {
  std::lock_guard<std::mutex> lock(mutex_);
  VEXA_LOG_DEBUG("talvor::vexa::VexaIpc::Connect", "id {}", id_.c_str());
  last_error_ = 0;
  channels_.clear_stop();
  // Only opens, never creates, so the other side's Listen must have made the segment first.
  const int32_t result = channels_.open(id_);
  if (result != 0) {
    last_error_ = channels_.last_error();
    VEXA_LOG_ERROR("talvor::vexa::VexaIpc::Connect", "open {}{}",
                   result, SystemErrorSuffix(last_error_));
    return false;
  }
  if (channels_.open_channel(kRequestChannel, shm_role::reader) != 0) {
    VEXA_LOG_ERROR("talvor::vexa::VexaIpc::Connect", "open_channel read {}", -1);
    channels_.close();
    return false;
  }
  if (channels_.open_channel(kReplyChannel, shm_role::writer) != 0) {
    VEXA_LOG_ERROR("talvor::vexa::VexaIpc::Connect", "open_channel write {}", -1);
    channels_.close_channel(kRequestChannel, shm_role::reader);
    channels_.close();
    return false;
  }
  // Both ends are attached: the name is not needed any more (see the class
  // comment). The creating side still holds it only to be found.
  channels_.remove(id_);
  return true;
}

void VexaIpc::Disconnect() {
  // Raised before the mutex: a Send waiting for a free slot holds it.
  channels_.request_stop();
  std::lock_guard<std::mutex> lock(mutex_);
  VEXA_LOG_DEBUG("talvor::vexa::VexaIpc::Disconnect", "id {}", id_.c_str());
  // The roles mirror those taken in Listen and Connect: the creating side reads replies and writes
  // requests, the opening side the reverse.
  channels_.close_channel(kReplyChannel, is_listener_ ? shm_role::reader : shm_role::writer);
  channels_.close_channel(kRequestChannel, is_listener_ ? shm_role::writer : shm_role::reader);
}

void VexaIpc::Run() {
  VEXA_LOG_DEBUG("talvor::vexa::VexaIpc::Run", "id {}", id_.c_str());
  // Zero-filled once, then kept zero past each message (see VexaIpcHandler).
  std::vector<char> buffer(kMessageSlotSize, 0);
  // Chosen once, before the loop, so Run belongs after Listen or Connect has returned.
  const int32_t read_channel = is_listener_ ? kReplyChannel : kRequestChannel;
  int32_t previously_received = 0;
  for (;;) {
    const int32_t received = channels_.read(read_channel, buffer.data(), kMessageSlotSize);
    if (received < 0) {
      ReportShrunkSegment(channels_, "talvor::vexa::VexaIpc::Run", id_);
      break;
    }
    // After a 1000-byte message, a 100-byte one leaves bytes 100 to 999 stale; these are zeroed
    // before the handler sees the buffer.
    ClearLeftover(buffer.data(), received, previously_received);
    previously_received = received;
    // The message has already been taken from the channel, so without a handler it is simply
    // dropped and the loop goes on.
    if (handler_ == nullptr) continue;
    const auto* header = reinterpret_cast<const unsigned char*>(buffer.data());
    const uint32_t cmd = LoadLittleEndian32(header);
    // The sender's own figure, passed on unchecked: a payload of 3000 bytes arrives as 2048 with
    // len still 3000, and a stated -1 comes back as -1.
    const auto len = static_cast<int32_t>(LoadLittleEndian32(header + 4));
    handler_->OnMessageReceived(cmd, buffer.data() + kMessageHeaderSize, len);
  }
}

void VexaIpc::Send(uint32_t cmd, const char* data, int32_t length) {
  (void)Write(cmd, data, length, VexaMessageChannels::kNoDeadline);
}

bool VexaIpc::Send(uint32_t cmd, const char* data, int32_t length,
                   std::chrono::milliseconds timeout) {
  // The deadline is fixed before Write locks the mutex, so with a 50 ms timeout, 30 ms spent on
  // the mutex leaves 20 ms for the slot.
  return Write(cmd, data, length, VexaMessageChannels::clock::now() + timeout) >= 0;
}

int32_t VexaIpc::Write(uint32_t cmd, const char* data, int32_t length,
                       VexaMessageChannels::clock::time_point deadline) {
  // Held through the whole wait for a slot, so messages from several threads go out one at a time.
  std::lock_guard<std::mutex> lock(mutex_);
  unsigned char header[kMessageHeaderSize];
  StoreLittleEndian32(cmd, header);
  StoreLittleEndian32(static_cast<uint32_t>(length), header + 4);
  const int32_t write_channel = is_listener_ ? kRequestChannel : kReplyChannel;
  // Header and payload go into one slot as two pieces, which saves building a joined buffer first.
  const VexaMessageChannels::piece pieces[2] = {{header, kMessageHeaderSize}, {data, length}};
  const int32_t stored = channels_.write(write_channel, pieces, 2, deadline);
  if (stored < 0) ReportShrunkSegment(channels_, "talvor::vexa::VexaIpc::Send", id_);
  return stored;
}

}  // namespace vexa
}  // namespace talvor
