// The message endpoint VexaIpc and the raw-data channel VexaIpcSender /
// VexaIpcReceiver.
#include "base/internal/ipc/vexa_ipc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/internal/logging/vexa_logging.h"
#include "base/internal/logging/vexa_system_error.h"

namespace talvor {
namespace vexa {

namespace {

constexpr int32_t kRequestChannel = 0;  // creating side to opening side
constexpr int32_t kReplyChannel = 1;    // opening side to creating side
constexpr int32_t kRawDataChannelIndex = 0;

void StoreLittleEndian32(uint32_t value, unsigned char* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t LoadLittleEndian32(const unsigned char* in) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(in[i]) << (8 * i);
  return value;
}

// Zeroes buffer bytes [received, previously_received): what an earlier,
// longer message left past the end of the current one. Everything past
// `previously_received` is zero already, so the buffer past `received` reads
// as zero afterwards.
void ClearLeftover(char* buffer, int32_t received, int32_t previously_received) {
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

struct FreeDeleter {
  void operator()(char* block) const noexcept { std::free(block); }
};

}  // namespace

// ---------------------------------------------------------------------------
// VexaIpc

VexaIpc::VexaIpc(VexaIpcHandler* handler) : handler_(handler) {}

VexaIpc::~VexaIpc() {
  Disconnect();
  std::lock_guard<std::mutex> lock(mutex_);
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
  channels_.clear_stop();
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
    channels_.close_channel(kRequestChannel, shm_role::writer);
    channels_.close();
    channels_.remove(id_);
    return false;
  }
  is_listener_ = true;
  return true;
}

bool VexaIpc::Connect() {
  std::lock_guard<std::mutex> lock(mutex_);
  VEXA_LOG_DEBUG("talvor::vexa::VexaIpc::Connect", "id {}", id_.c_str());
  last_error_ = 0;
  channels_.clear_stop();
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
  channels_.close_channel(kReplyChannel, is_listener_ ? shm_role::reader : shm_role::writer);
  channels_.close_channel(kRequestChannel, is_listener_ ? shm_role::writer : shm_role::reader);
}

void VexaIpc::Run() {
  VEXA_LOG_DEBUG("talvor::vexa::VexaIpc::Run", "id {}", id_.c_str());
  // Zero-filled once, then kept zero past each message (see VexaIpcHandler).
  std::vector<char> buffer(kMessageSlotSize, 0);
  const int32_t read_channel = is_listener_ ? kReplyChannel : kRequestChannel;
  int32_t previously_received = 0;
  for (;;) {
    const int32_t received = channels_.read(read_channel, buffer.data(), kMessageSlotSize);
    if (received < 0) {
      ReportShrunkSegment(channels_, "talvor::vexa::VexaIpc::Run", id_);
      break;
    }
    ClearLeftover(buffer.data(), received, previously_received);
    previously_received = received;
    if (handler_ == nullptr) continue;
    const auto* header = reinterpret_cast<const unsigned char*>(buffer.data());
    const uint32_t cmd = LoadLittleEndian32(header);
    const auto len = static_cast<int32_t>(LoadLittleEndian32(header + 4));
    handler_->OnMessageReceived(cmd, buffer.data() + kMessageHeaderSize, len);
  }
}

void VexaIpc::Send(uint32_t cmd, const char* data, int32_t length) {
  (void)Write(cmd, data, length, VexaMessageChannels::kNoDeadline);
}

bool VexaIpc::Send(uint32_t cmd, const char* data, int32_t length,
                   std::chrono::milliseconds timeout) {
  return Write(cmd, data, length, VexaMessageChannels::clock::now() + timeout) >= 0;
}

int32_t VexaIpc::Write(uint32_t cmd, const char* data, int32_t length,
                       VexaMessageChannels::clock::time_point deadline) {
  std::lock_guard<std::mutex> lock(mutex_);
  unsigned char header[kMessageHeaderSize];
  StoreLittleEndian32(cmd, header);
  StoreLittleEndian32(static_cast<uint32_t>(length), header + 4);
  const int32_t write_channel = is_listener_ ? kRequestChannel : kReplyChannel;
  const VexaMessageChannels::piece pieces[2] = {{header, kMessageHeaderSize}, {data, length}};
  const int32_t stored = channels_.write(write_channel, pieces, 2, deadline);
  if (stored < 0) ReportShrunkSegment(channels_, "talvor::vexa::VexaIpc::Send", id_);
  return stored;
}

// ---------------------------------------------------------------------------
// VexaIpcSender

VexaIpcSender::VexaIpcSender() = default;

VexaIpcSender::~VexaIpcSender() { Release(); }

bool VexaIpcSender::Initialize(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  name_ = name;
  VEXA_LOG_DEBUG("talvor::vexa::VexaIpcSender::Initialize", "id {}", name_.c_str());
  last_error_ = 0;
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
  const auto deadline = VexaRawDataChannel::clock::now() + timeout;
  std::lock_guard<std::mutex> lock(mutex_);
  if (channel_.write(kRawDataChannelIndex, pieces, count, deadline) >= 0) {
    return SendOutcome::kStored;
  }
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
    lock.lock();
  }
  if (initialized_) channel_.remove(name_);
}

// ---------------------------------------------------------------------------
// VexaIpcReceiver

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
