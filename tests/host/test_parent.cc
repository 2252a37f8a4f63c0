// The parent's side for the host tests.
#include "tests/host/test_parent.h"

#include <algorithm>
#include <cstring>

namespace talvor {
namespace vexa {
namespace test {

// Plays the parent's part in the host tests by recording what arrives, sending calls, launching
// the host and watching slot words in shared memory. Incoming messages and frames are copied under
// a mutex into vectors that only grow, and a condition variable wakes the test thread that waits
// on them. TestParent ties this together: Listen must succeed before its loop delivers messages,
// and ReceiveFrames adds the frame channel. Launching and SlotWatch need no TestParent.
void MessageRecorder::OnMessageReceived(unsigned int cmd, const char* data,
                                        int length) {
  ReceivedMessage message;
  message.cmd = cmd;
  message.length = length;
  message.payload.assign(data, ReceivedPayloadSize(data, length));
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.push_back(std::move(message));
  // Wakes every waiter, because each may look for a different message.
  arrived_.notify_all();
}

// The predicate runs before the first sleep and rescans from `from` at each wake-up, so earlier
// arrivals count. `match` runs with the mutex held and must not call back into this recorder,
// which would deadlock. The result is a copy, since a later push_back can move the stored
// messages.
std::optional<ReceivedMessage> MessageRecorder::WaitFor(
    const std::function<bool(const ReceivedMessage&)>& match, size_t from,
    std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::optional<ReceivedMessage> found;
  arrived_.wait_for(lock, bound, [&] {
    for (size_t i = from; i < messages_.size(); ++i) {
      if (match(messages_[i])) {
        found = messages_[i];
        return true;
      }
    }
    return false;
  });
  return found;
}

// An empty `data_part` matches any data, so only the name decides.
std::optional<ReceivedEvent> MessageRecorder::WaitForEvent(
    const std::string& name, const std::string& data_part, size_t from) {
  const auto message = WaitFor(
      [&](const ReceivedMessage& m) {
        if (m.cmd != 5 && m.cmd != 6 && m.cmd != 9 && m.cmd != 10) return false;
        const ReceivedEvent event = DecodeEvent(m);
        return event.name == name &&
               event.data.find(data_part) != std::string::npos;
      },
      from);
  if (!message) return std::nullopt;
  return DecodeEvent(*message);
}

// Taken before an action and passed as `from`, the count limits a wait to later messages: with 3
// recorded, the wait starts at index 3.
size_t MessageRecorder::Count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_.size();
}

std::vector<ReceivedMessage> MessageRecorder::Snapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

void FrameRecorder::OnMessageReceived(unsigned int /*cmd*/, const char* data,
                                      int length) {
  // The receiver hands over its whole buffer; the message's own header says
  // how much of it is the frame.
  ReceivedFrame frame;
  if (!talvor::vexa::DecodeVideoFrameHeader(data, static_cast<size_t>(length),
                                            &frame.header)) {
    // A message whose header does not decode is dropped without waking anyone.
    return;
  }
  // The smaller value wins: a header that claims 5000 bytes in a 4096-byte buffer yields 4096.
  const uint64_t size = std::min<uint64_t>(
      talvor::vexa::VideoFrameMessageLength(frame.header),
      static_cast<uint64_t>(length));
  frame.bytes.assign(data, static_cast<size_t>(size));
  std::lock_guard<std::mutex> lock(mutex_);
  frames_.push_back(std::move(frame));
  arrived_.notify_all();
}

std::optional<ReceivedFrame> FrameRecorder::WaitForFrame(
    std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!arrived_.wait_for(lock, bound, [&] { return frames_.size() > taken_; })) {
    return std::nullopt;
  }
  // Frames go out once each, in order of arrival: after two calls `taken_` is 2 and the third
  // waits until `frames_` holds 3.
  return frames_[taken_++];
}

ReceivedEvent DecodeEvent(const ReceivedMessage& message) {
  ReceivedEvent event;
  event.cmd = message.cmd;
  DecodeEventMessage(message.payload.data(), message.length, &event.message);
  event.name = FieldText(event.message.event, sizeof(event.message.event));
  event.data = FieldText(event.message.data, sizeof(event.message.data));
  return event;
}

// `messages_` is declared before `ipc_`, so it exists when its address is passed and outlives the
// endpoint. The body uses `id_` because `id` has been moved from.
TestParent::TestParent(std::string id) : id_(std::move(id)), ipc_(&messages_) {
  RemoveSegments(id_);
}

TestParent::~TestParent() {
  ipc_.Disconnect();
  // Not joinable if Listen was never called or failed.
  if (loop_.joinable()) loop_.join();
  if (receiver_) receiver_->Release();
}

// The thread starts only after both steps succeed. A second successful call would assign over a
// joinable thread, which terminates the program.
bool TestParent::Listen() {
  if (!ipc_.Initialize(id_.c_str()) || !ipc_.Listen()) return false;
  loop_ = std::thread([this] { ipc_.Run(); });
  return true;
}

bool TestParent::ReceiveFrames() {
  receiver_ = std::make_unique<talvor::vexa::VexaIpcReceiver>();
  // On failure `receiver_` stays set, so the destructor still calls Release on it.
  if (!receiver_->Initialize(talvor::vexa::RawDataChannelName(id_), &frames_)) return false;
  receiver_->Run(true);
  return true;
}

void TestParent::SendCall(uint32_t cmd, uint32_t identifier,
                          const char* params, const void* buffer,
                          size_t buffer_length) {
  talvor::vexa::VexaApiCallMessage call;
  const int length = talvor::vexa::EncodeApiCall(identifier, params, buffer,
                                                 buffer_length, &call);
  SendRaw(cmd, &call, length);
}

void TestParent::SendRaw(uint32_t cmd, const void* data, int length) {
  ipc_.Send(cmd, static_cast<const char*>(data), length);
}

std::unique_ptr<talvor::vexa::VexaProcess> TestParent::LaunchHost(
    const std::vector<std::string>& options) {
  return LaunchHostProcess(options);
}

std::unique_ptr<talvor::vexa::VexaProcess> LaunchHostProcess(
    const std::vector<std::string>& options) {
  // The command line runs the path and the first argument together: the
  // path ends with a blank to keep them apart.
  const std::string path = std::string(VEXA_RTC_HOST_PATH) + " ";
  // The pointers borrow from `options`, which outlives the call; the null entry marks the end of
  // the list.
  std::vector<const char*> args;
  for (const std::string& option : options) args.push_back(option.c_str());
  args.push_back(nullptr);
  return std::unique_ptr<talvor::vexa::VexaProcess>(
      talvor::vexa::VexaProcess::CreateVexaProcess(path.c_str(), args.data()));
}

SlotWatch::SlotWatch(const std::string& name) : segment_(make_native_shm()) {
  (void)segment_->open(name);
}

bool SlotWatch::WaitForWords(uint64_t channel_start, uint64_t slot_bytes, int32_t slots,
                             int64_t value, std::chrono::milliseconds bound) const {
  const uint64_t end = channel_start + shm_layout::kChannelHeaderBytes +
                       static_cast<uint64_t>(slots) * slot_bytes;
  // Checked once for the end of the last slot, before any read through the mapping.
  if (!opened() || end > segment_->size()) return false;
  char* const base = static_cast<char*>(segment_->address());
  const auto all_reached = [&] {
    for (int32_t k = 0; k < slots; ++k) {
      const uint64_t offset = channel_start + shm_layout::kChannelHeaderBytes +
                              static_cast<uint64_t>(k) * slot_bytes + shm_layout::kFull;
      // The k-th word lies at start + header + k * slot_bytes + kFull; with 4 slots, k runs from 0
      // to 3.
      if (__atomic_load_n(reinterpret_cast<int64_t*>(base + offset), __ATOMIC_ACQUIRE) != value) {
        return false;
      }
    }
    return true;
  };
  // The words change in another process: looked at again every millisecond
  // until they all hold the value or the bound has passed.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!all_reached()) {
    // Tested only after a failed look, so even a zero bound gets one look.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Id "t1", pid 42 and value type 2 give "id:t1", "pid:42" and "valueType:2"; a value type of 0
// leaves the third option out.
std::vector<std::string> HostOptions(const std::string& id, int64_t parent_pid,
                                     int value_type) {
  std::vector<std::string> options = {"id:" + id,
                                      "pid:" + std::to_string(parent_pid)};
  if (value_type != 0) options.push_back("valueType:" + std::to_string(value_type));
  return options;
}

}  // namespace test
}  // namespace vexa
}  // namespace talvor
