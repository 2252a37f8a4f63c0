// Wake objects on Windows: a pair of named auto-reset events per channel.
#include "base/internal/ipc/segment_waker.h"

#include <windows.h>
#include <timeapi.h>

#include <atomic>
#include <memory>
#include <vector>

namespace talvor {
namespace vexa {

struct segment_waker::objects {
  std::vector<HANDLE> created;  // the creator's, kept until release()
  std::vector<HANDLE> opened;   // used by wait and wake, index 2 * channel + side
  // Whether this object holds a 1 ms timer period; the reading and the
  // writing thread of one segment may both poll.
  std::atomic<bool> fine_timer{false};
};

namespace {

std::string EventName(const std::string& segment, int32_t channel, int32_t side) {
  return segment + "_vexawake" + std::to_string(channel) + (side == segment_waker::kReaderSide ? "r" : "w");
}

void CloseAll(std::vector<HANDLE>* handles) {
  for (HANDLE handle : *handles) {
    if (handle != nullptr) CloseHandle(handle);
  }
  handles->clear();
}

}  // namespace

segment_waker::segment_waker() : objects_(std::make_unique<objects>()) {}

segment_waker::~segment_waker() {
  close();
  release();
}

bool segment_waker::create(const std::string& name, int32_t channels) {
  release();
  for (int32_t channel = 0; channel < channels; ++channel) {
    for (int32_t side : {kReaderSide, kWriterSide}) {
      HANDLE event = CreateEventA(nullptr, FALSE, FALSE, EventName(name, channel, side).c_str());
      if (event == nullptr) {
        release();
        return false;
      }
      // An existing event of that name may hold a signal from earlier use;
      // it would only cause one early return of a wait.
      objects_->created.push_back(event);
    }
  }
  return true;
}

void segment_waker::release() { CloseAll(&objects_->created); }

bool segment_waker::open(const std::string& name, int32_t channels) {
  close();
  for (int32_t channel = 0; channel < channels; ++channel) {
    for (int32_t side : {kReaderSide, kWriterSide}) {
      HANDLE event = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, EventName(name, channel, side).c_str());
      if (event == nullptr) {
        close();
        return false;
      }
      objects_->opened.push_back(event);
    }
  }
  return true;
}

void segment_waker::close() {
  CloseAll(&objects_->opened);
  end_polling();
}

void segment_waker::wait(int32_t channel, int32_t side, const int64_t* /*sequence*/, int64_t /*seen*/,
                         int32_t timeout_ms) {
  const size_t index = static_cast<size_t>(2 * channel + side);
  if (index >= objects_->opened.size()) return;
  // Auto-reset: a signal set after the caller's last look and before this
  // wait is kept by the event, so it is not missed.
  WaitForSingleObject(objects_->opened[index], static_cast<DWORD>(timeout_ms));
}

void segment_waker::wake(int32_t channel, int32_t side, const int64_t* /*sequence*/) {
  const size_t index = static_cast<size_t>(2 * channel + side);
  if (index < objects_->opened.size()) SetEvent(objects_->opened[index]);
}

void segment_waker::poll_sleep() {
  if (!objects_->fine_timer.exchange(true)) timeBeginPeriod(1);
  Sleep(1);
}

void segment_waker::end_polling() {
  if (objects_->fine_timer.exchange(false)) timeEndPeriod(1);
}

}  // namespace vexa
}  // namespace talvor
