// Recording event handler and frame delegate, and bounded waits, for the
// engine library's tests.
#ifndef TESTS_ENGINE_ENGINE_TEST_SUPPORT_H_
#define TESTS_ENGINE_ENGINE_TEST_SUPPORT_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "talvor_rtc_wrapper/vexa_rtc_engine.h"
#include "talvor_rtc_wrapper/vexa_test_pattern.h"

namespace talvor {
namespace vexa {
namespace test {

// Every wait in these tests ends after this long; a hang fails the test.
inline constexpr std::chrono::seconds kWaitLimit{10};

struct RecordedEvent {
  std::string name;
  std::string data;
  bool with_buffer = false;
  bool null_buffer = false;
  std::vector<uint8_t> buffer;
  unsigned int length = 0;
  std::thread::id thread;
};

class RecordingHandler : public VexaEventHandler {
 public:
  void OnEvent(const char* event, const char* data, const void* buffer,
               unsigned int length) override {
    RecordedEvent recorded{event, data, true, buffer == nullptr, {}, length,
                           std::this_thread::get_id()};
    if (buffer != nullptr) {
      const auto* bytes = static_cast<const uint8_t*>(buffer);
      recorded.buffer.assign(bytes, bytes + length);
    }
    Add(std::move(recorded));
  }
  void OnEvent(const char* event, const char* data) override {
    Add(RecordedEvent{event, data, false, false, {}, 0, std::this_thread::get_id()});
  }

  // Waits until `done` holds for the recorded events; false after kWaitLimit.
  bool WaitFor(const std::function<bool(const std::vector<RecordedEvent>&)>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kWaitLimit, [&] { return done(events_); });
  }
  // Waits for `count` events named `name`, and returns those there are.
  std::vector<RecordedEvent> WaitForNamed(const std::string& name, std::size_t count = 1) {
    WaitFor([&](const std::vector<RecordedEvent>& events) { return Count(events, name) >= count; });
    return Named(name);
  }
  std::vector<RecordedEvent> Named(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<RecordedEvent> out;
    for (const RecordedEvent& event : events_) {
      if (event.name == name) out.push_back(event);
    }
    return out;
  }
  std::vector<RecordedEvent> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }
  static std::size_t Count(const std::vector<RecordedEvent>& events, const std::string& name) {
    std::size_t count = 0;
    for (const RecordedEvent& event : events) count += event.name == name ? 1 : 0;
    return count;
  }

 protected:
  virtual void Add(RecordedEvent event) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(std::move(event));
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
};

struct RecordedFrame {
  uint32_t number = 0;
  int64_t time_ns = 0;
  bool pattern_ok = false;
  std::string pattern_error;
  VexaVideoFrameBufferConfig config{};
  std::thread::id thread;
  const uint8_t* planes[3] = {nullptr, nullptr, nullptr};  // where the frame lay
};

class RecordingDelegate : public VexaVideoFrameBufferDelegate {
 public:
  void OnVideoFrameReceived(const VexaVideoFrame& frame,
                            const VexaVideoFrameBufferConfig& config) override {
    RecordedFrame recorded;
    recorded.number = frame.frame_number;
    recorded.time_ns = frame.capture_time_ns;
    recorded.pattern_ok = ::talvor::vexa::pattern::CheckFrame(frame, &recorded.pattern_error);
    recorded.config = config;
    recorded.thread = std::this_thread::get_id();
    for (int p = 0; p < 3; ++p) recorded.planes[p] = frame.planes[p];
    {
      std::lock_guard<std::mutex> lock(mutex_);
      frames_.push_back(recorded);
    }
    cv_.notify_all();
  }

  bool WaitForFrames(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kWaitLimit, [&] { return frames_.size() >= count; });
  }
  std::vector<RecordedFrame> frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<RecordedFrame> frames_;
};

// Runs `body` on a thread of its own; if it has not returned after
// kWaitLimit (a deadlock), the whole program ends with a failure, since the
// stuck thread cannot be taken back.
void RunBounded(const char* what, const std::function<void()>& body);

}  // namespace test
}  // namespace vexa
}  // namespace talvor

#endif  // TESTS_ENGINE_ENGINE_TEST_SUPPORT_H_
