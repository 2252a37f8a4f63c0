// System-specific parts of the host tests' parent side, for Windows: a
// mapping goes with its last handle, so no name can be left behind. Instead
// of adopting orphans, this process keeps a handle to every descendant, so
// that it can still read a host's exit code after the host's parent is gone.
#include "tests/host/test_parent.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace talvor {
namespace vexa {
namespace test {
namespace {

// Descendants by process id, each with a handle that allows waiting and
// reading the exit code. The handles stay open for the life of the test
// program, so no id is reused while it is looked up here.
class DescendantHandles {
 public:
  void Add(DWORD pid) {
    HANDLE process =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!handles_.emplace(pid, process).second) CloseHandle(process);
  }
  HANDLE Find(DWORD pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = handles_.find(pid);
    return found == handles_.end() ? nullptr : found->second;
  }

 private:
  std::mutex mutex_;
  std::map<DWORD, HANDLE> handles_;
};

DescendantHandles& Descendants() {
  static DescendantHandles* const descendants = new DescendantHandles();
  return *descendants;
}

// Takes the job's notices on a thread of its own: each new process in the
// job (every process started from here on, and theirs) is opened at once,
// long before a test ends its parent.
void WatchJob(HANDLE port) {
  DWORD message = 0;
  ULONG_PTR key = 0;
  LPOVERLAPPED data = nullptr;
  while (GetQueuedCompletionStatus(port, &message, &key, &data, INFINITE)) {
    if (message == JOB_OBJECT_MSG_NEW_PROCESS) {
      Descendants().Add(static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(data)));
    }
  }
}

}  // namespace

std::vector<std::string> LeftoverSegments(const std::string&) { return {}; }

void RemoveSegments(const std::string&) {}

bool AdoptOrphans() {
  static const bool adopted = [] {
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    if (job == nullptr || port == nullptr) return false;
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{};
    association.CompletionKey = job;
    association.CompletionPort = port;
    if (!SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation,
                                 &association, sizeof(association)) ||
        !AssignProcessToJobObject(job, GetCurrentProcess())) {
      return false;
    }
    std::thread(WatchJob, port).detach();
    return true;
  }();
  return adopted;
}

std::optional<int> WaitForChildExit(int64_t pid, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  HANDLE process = nullptr;
  while ((process = Descendants().Find(static_cast<DWORD>(pid))) == nullptr) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (WaitForSingleObject(process, static_cast<DWORD>(std::max<int64_t>(left.count(), 0))) !=
      WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return std::nullopt;
  return static_cast<int>(code);
}

// A mapped view cannot shrink on Windows.
int HoldSegment(const std::string&) { return -1; }
bool ShrinkHeldSegment(int, int64_t) { return false; }

}  // namespace test
}  // namespace vexa
}  // namespace talvor
