// Helpers for the IPC tests: a raw view of a segment for reading and poking
// words at fixed offsets, capture of error log lines, and background work
// whose end is awaited with a bound.
#ifndef TESTS_IPC_IPC_TEST_SUPPORT_H_
#define TESTS_IPC_IPC_TEST_SUPPORT_H_

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/internal/ipc/native_shm_interface.h"
#include "base/internal/logging/vexa_logging.h"

namespace talvor {
namespace vexa {
namespace test {

// Bound for a wait that must end; generous, so that only a hang fails.
constexpr std::chrono::milliseconds kMustEnd{10000};
// How long a wait that must not end is watched before the test moves on.
constexpr std::chrono::milliseconds kStillWaiting{100};

// A read/write view of a segment opened by name through the platform's
// segment class only: words are decoded from little-endian bytes here, not by
// the channel classes under test.
class RawView {
 public:
  explicit RawView(const std::string& name) : shm_(create_native_shm()) {
    opened_ = shm_->open(name) == 0;
  }
  bool opened() const { return opened_; }
  uint64_t size() const { return shm_->size(); }
  const unsigned char* bytes() const { return static_cast<const unsigned char*>(shm_->address()); }

  int64_t word(uint64_t offset) const {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes()[offset + i];
    return static_cast<int64_t>(value);
  }
  uint32_t u32(uint64_t offset) const {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | bytes()[offset + i];
    return value;
  }
  // Writes a word as a misbehaving peer would.
  void set_word(uint64_t offset, int64_t value) {
    __atomic_store_n(reinterpret_cast<int64_t*>(static_cast<char*>(shm_->address()) + offset), value,
                     __ATOMIC_SEQ_CST);
  }
  bool all_zero(uint64_t from, uint64_t to) const {
    return std::all_of(bytes() + from, bytes() + to, [](unsigned char b) { return b == 0; });
  }

 private:
  std::unique_ptr<native_shm_interface> shm_;
  bool opened_ = false;
};

// Collects the error lines written to the default logger while it lives.
class ErrorLogCapture {
 public:
  ErrorLogCapture() : sink_(std::make_shared<Sink>()) {
    talvor::vexa::logging::DefaultLogger()->sinks().push_back(sink_);
  }
  ~ErrorLogCapture() {
    auto& sinks = talvor::vexa::logging::DefaultLogger()->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  std::vector<std::string> lines() const { return sink_->errors(); }

 private:
  class Sink : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::vector<std::string> errors() {
      std::lock_guard<std::mutex> lock(mutex_);
      return errors_;
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      if (msg.level == spdlog::level::err) errors_.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}

   private:
    std::vector<std::string> errors_;
  };
  std::shared_ptr<Sink> sink_;
};

// Runs `work` on a thread of its own. If the test leaves while the work is
// still waiting, the destructor calls `unblock` first, so a wait that failed
// to end fails the test instead of hanging it; work that still does not end
// aborts the program rather than hang the suite.
class Background {
 public:
  Background(std::function<int64_t()> work, std::function<void()> unblock)
      : unblock_(std::move(unblock)), result_(std::async(std::launch::async, std::move(work))) {}
  ~Background() {
    if (result_.valid() && !EndsWithin(std::chrono::milliseconds(0))) {
      unblock_();
      if (!EndsWithin(kMustEnd)) {
        std::fprintf(stderr, "background work did not end after being unblocked\n");
        std::abort();
      }
    }
  }
  [[nodiscard]] bool EndsWithin(std::chrono::milliseconds bound) {
    return result_.wait_for(bound) == std::future_status::ready;
  }
  int64_t result() { return result_.get(); }

 private:
  std::function<void()> unblock_;
  std::future<int64_t> result_;
};

}  // namespace test
}  // namespace vexa
}  // namespace talvor

#endif  // TESTS_IPC_IPC_TEST_SUPPORT_H_
