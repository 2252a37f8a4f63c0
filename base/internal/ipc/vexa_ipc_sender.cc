// The writing end of the raw-data channel.
#include "base/internal/ipc/vexa_ipc_sender.h"

#include <algorithm>


#include "base/internal/ipc/channel_reports.h"
#include "base/internal/logging/vexa_logging.h"
#include "base/internal/logging/vexa_system_error.h"

namespace talvor {
namespace vexa {

// Creates the one-channel raw-data segment and writes blocks into its single slot, each waiting
// until the receiver has emptied it. Initialize must succeed before a block can be stored. The
// mutex covers setup, sending and release, and a Send keeps it while waiting, so whoever needs to
// interrupt one raises the channel's stop flag first, without the lock.
VexaIpcSender::VexaIpcSender() = default;

VexaIpcSender::~VexaIpcSender() { Release(); }

bool VexaIpcSender::Initialize(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  name_ = name;
  VEXA_LOG_DEBUG("talvor::vexa::VexaIpcSender::Initialize", "id {}", name_.c_str());
  last_error_ = 0;
  // A previous StopSending or Release leaves the flag raised, which would make each Send drop its
  // block.
  channel_.clear_stop();
  int32_t result = channel_.create(name, 1);
  if (result != 0) {
    last_error_ = channel_.last_error();
    VEXA_LOG_ERROR("talvor::vexa::VexaIpcSender::Initialize", "create {}{}",
                   result, SystemErrorSuffix(last_error_));
    return false;
  }
  result = channel_.open(name);
  if (result != 0) {
    last_error_ = channel_.last_error();
    VEXA_LOG_ERROR("talvor::vexa::VexaIpcSender::Initialize", "open {}{}",
                   result, SystemErrorSuffix(last_error_));
    channel_.remove(name);
    return false;
  }
  if (channel_.open_channel(kRawDataChannelIndex, shm_role::writer) != 0) {
    VEXA_LOG_ERROR("talvor::vexa::VexaIpcSender::Initialize", "open_channel write {}", -1);
    channel_.close();
    channel_.remove(name);
    return false;
  }
  // Set only after all steps succeeded, so Release after a failed Initialize does not detach or
  // remove anything again.
  initialized_ = true;
  return true;
}

void VexaIpcSender::Send(const char* data, int32_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (channel_.write(kRawDataChannelIndex, data, length) < 0) {
    ReportShrunkSegment(channel_, "talvor::vexa::VexaIpcSender::Send", name_);
  }
}

void VexaIpcSender::Send(const VexaRawDataChannel::piece* pieces, size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (channel_.write(kRawDataChannelIndex, pieces, count) < 0) {
    ReportShrunkSegment(channel_, "talvor::vexa::VexaIpcSender::Send", name_);
  }
}

VexaIpcSender::SendOutcome VexaIpcSender::Send(const VexaRawDataChannel::piece* pieces,
                                               size_t count, std::chrono::milliseconds timeout) {
  // Taken before the lock, so time spent waiting for the mutex counts against the timeout.
  const auto deadline = VexaRawDataChannel::clock::now() + timeout;
  std::lock_guard<std::mutex> lock(mutex_);
  if (channel_.write(kRawDataChannelIndex, pieces, count, deadline) >= 0) {
    return SendOutcome::kStored;
  }
  // Checked first, so that a broken segment is reported and never passes for a slow receiver.
  if (channel_.broken()) {
    ReportShrunkSegment(channel_, "talvor::vexa::VexaIpcSender::Send", name_);
    return SendOutcome::kDropped;
  }
  // A write refused at once (not attached, stopped) is a drop; only a wait
  // that ran into the deadline is a time-out.
  if (!initialized_ || channel_.stop_requested() ||
      VexaRawDataChannel::clock::now() < deadline) {
    return SendOutcome::kDropped;
  }
  // With a 100 ms timeout, a refusal after 2 ms was a drop above; only one at or past the deadline
  // gets here.
  return SendOutcome::kTimedOut;
}

void VexaIpcSender::StopSending() noexcept { channel_.request_stop(); }

void VexaIpcSender::Release() {
  // Raised before the mutex: a Send waiting for the receiver holds it.
  StopSending();
  std::lock_guard<std::mutex> lock(mutex_);
  VEXA_LOG_DEBUG("talvor::vexa::VexaIpcSender::Release", "id {}", name_.c_str());
  if (initialized_) {
    channel_.close_channel(kRawDataChannelIndex, shm_role::writer);
    channel_.close();
    // Needs name_, so it must run before the clear below.
    channel_.remove(name_);
  }
  name_.clear();
  initialized_ = false;
}

void VexaIpcSender::RemoveNameBeforeExit() {
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    // A Send holds the mutex, maybe waiting for a receiver that is gone.
    StopSending();
    // Blocks until the holder lets go, which the stop flag brings about for a waiting Send.
    lock.lock();
  }
  // initialized_ and name_ stay set, so a later Release still detaches and unmaps in full.
  if (initialized_) channel_.remove(name_);
}

}  // namespace vexa
}  // namespace talvor
