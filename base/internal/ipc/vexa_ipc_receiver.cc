// The reading end of the raw-data channel.
#include "base/internal/ipc/vexa_ipc_receiver.h"


#include <cstdlib>
#include <memory>

#include "base/internal/ipc/channel_reports.h"
#include "base/internal/logging/vexa_logging.h"
#include "base/internal/logging/vexa_system_error.h"

namespace talvor {
namespace vexa {

namespace {

struct FreeDeleter {
  void operator()(char* block) const noexcept { std::free(block); }
};

}  // namespace

VexaIpcReceiver::VexaIpcReceiver() = default;

VexaIpcReceiver::~VexaIpcReceiver() { Release(); }

bool VexaIpcReceiver::Initialize(const std::string& name, VexaIpcHandler* handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = handler;
  block_handler_ = nullptr;
  return Attach(name);
}

bool VexaIpcReceiver::InitializeInPlace(const std::string& name, VexaIpcBlockHandler* handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = nullptr;
  block_handler_ = handler;
  return Attach(name);
}

bool VexaIpcReceiver::Attach(const std::string& name) {
  name_ = name;
  VEXA_LOG_DEBUG("talvor::vexa::VexaIpcReceiver::Initialize", "id {}", name_.c_str());
  last_error_ = 0;
  channel_.clear_stop();
  const int32_t result = channel_.open(name);
  if (result != 0) {
    last_error_ = channel_.last_error();
    VEXA_LOG_ERROR("talvor::vexa::VexaIpcReceiver::Initialize", "open {}{}",
                   result, SystemErrorSuffix(last_error_));
    return false;
  }
  if (channel_.open_channel(kRawDataChannelIndex, shm_role::reader) != 0) {
    VEXA_LOG_ERROR("talvor::vexa::VexaIpcReceiver::Initialize", "open_channel read {}", -1);
    channel_.close();
    return false;
  }
  // Both ends are attached: the name is not needed any more (see the class
  // comment).
  channel_.remove(name);
  initialized_ = true;
  return true;
}

void VexaIpcReceiver::Run(bool async) {
  VEXA_LOG_DEBUG("talvor::vexa::VexaIpcReceiver::Run", "id {} async {}", name_.c_str(), async);
  if (async) {
    receive_thread_ = std::make_unique<std::thread>(&VexaIpcReceiver::ReceiveLoop, this);
    return;
  }
  ReceiveLoop();
}

void VexaIpcReceiver::ReceiveLoop() {
  {
    std::lock_guard<std::mutex> lock(loop_mutex_);
    loop_running_ = true;
  }
  if (block_handler_ != nullptr) {
    ReceiveInPlaceLoop();
    return;
  }
  // Zero from the start, then kept zero past each block (see the class
  // comment). calloc rather than a value-initialised vector: a block this
  // large comes as fresh pages that read as zero without being written, so
  // a page costs nothing until a block reaches it. A failed allocation ends
  // the process, as with any other allocation here.
  const std::unique_ptr<char, FreeDeleter> buffer(
      static_cast<char*>(std::calloc(kRawDataSlotSize, 1)));
  if (buffer == nullptr) std::abort();
  int32_t previously_received = 0;
  for (;;) {
    const int32_t received = channel_.read(kRawDataChannelIndex, buffer.get(), kRawDataSlotSize);
    if (received < 0) {
      ReportShrunkSegment(channel_, "talvor::vexa::VexaIpcReceiver::Run", name_);
      break;
    }
    ClearLeftover(buffer.get(), received, previously_received);
    previously_received = received;
    block_size_ = received;
    if (handler_ != nullptr) handler_->OnMessageReceived(0, buffer.get(), kRawDataSlotSize);
  }
  std::lock_guard<std::mutex> lock(loop_mutex_);
  loop_running_ = false;
  loop_ended_.notify_all();
}

void VexaIpcReceiver::ReceiveInPlaceLoop() {
  VexaIpcBlockHandler* const handler = block_handler_;
  while (channel_.read_in_place(kRawDataChannelIndex, [this, handler](const char* data, int32_t length) {
    // In place, the length handed over is what arrived.
    block_size_ = length;
    handler->OnBlockReceived(data, length);
  }) >= 0) {
  }
  ReportShrunkSegment(channel_, "talvor::vexa::VexaIpcReceiver::Run", name_);
  std::lock_guard<std::mutex> lock(loop_mutex_);
  loop_running_ = false;
  loop_ended_.notify_all();
}

void VexaIpcReceiver::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  VEXA_LOG_DEBUG("talvor::vexa::VexaIpcReceiver::Release", "id {}", name_.c_str());
  if (!initialized_) return;
  // The stop flag ends the loop's wait even if a peer rewrites the reader
  // word or keeps the slot locked.
  channel_.request_stop();
  channel_.close_channel(kRawDataChannelIndex, shm_role::reader);
  if (receive_thread_ != nullptr && receive_thread_->joinable()) receive_thread_->join();
  {
    std::unique_lock<std::mutex> loop_lock(loop_mutex_);
    loop_ended_.wait(loop_lock, [this] { return !loop_running_; });
  }
  channel_.close();
}

}  // namespace vexa
}  // namespace talvor
