// ChildProcess logic shared by all platforms: start, bounded wait, output
// readers and clean-up. The system calls are in child_process_<platform>.cc.
#include "tests/support/child_process.h"

#include "tests/support/child_process_platform.h"
#include "tests/support/child_role.h"

namespace vexa {
namespace test {

ChildProcess::~ChildProcess() noexcept {
  if (running_) {
    platform::KillProcess(process_);
    platform::ExitStatus status;
    platform::Reap(process_, &status);
    running_ = false;
  }
  StopReaders();
  if (process_ != kNoProcess) platform::CloseProcess(process_);
}

bool ChildProcess::Start(const std::string& program,
                         const std::vector<std::string>& args,
                         Capture capture) {
  if (started_) return false;
  platform::Spawned spawned;
  if (!platform::Spawn(program, args, (capture & kCaptureStdout) != 0,
                       (capture & kCaptureStderr) != 0, &spawned)) {
    return false;
  }
  started_ = true;
  running_ = true;
  process_ = spawned.process;
  pid_ = spawned.pid;
  out_.pipe = spawned.out;
  err_.pipe = spawned.err;
  StartReader(&out_);
  StartReader(&err_);
  return true;
}

bool ChildProcess::StartRole(const std::string& role,
                             const std::vector<std::string>& args,
                             Capture capture) {
  std::vector<std::string> all;
  all.reserve(args.size() + 1);
  all.push_back(kChildRoleFlag + role);
  all.insert(all.end(), args.begin(), args.end());
  return Start(SelfExecutablePath(), all, capture);
}

bool ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
  if (!started_) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running_) {
    platform::ExitStatus status;
    if (platform::TryReap(process_, &status)) {
      running_ = false;
      exit_code_ = status.code;
      term_signal_ = status.signal;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Everything the child wrote is in the pipes now. The readers are stopped
  // rather than left to wait for end-of-file, which never comes while a
  // process the child started still holds a write end.
  StopReaders();
  return true;
}

bool ChildProcess::Kill() {
  if (!running_) return false;
  platform::KillProcess(process_);
  return true;
}

void ChildProcess::StartReader(Reader* reader) {
  if (reader->pipe == kNoPipe) return;
  reader->thread = std::thread(&ChildProcess::ReadLoop, this, reader);
}

void ChildProcess::ReadLoop(Reader* reader) {
  while (!stop_readers_.load(std::memory_order_acquire)) {
    if (platform::ReadPipe(reader->pipe, &reader->text, 10) ==
        platform::PipeRead::kClosed) {
      return;
    }
  }
  // Stopped: take what is still buffered in the pipe. The bound keeps a
  // grandchild that writes without end from holding the caller here.
  for (int reads = 0; reads < 1024; ++reads) {
    if (platform::ReadPipe(reader->pipe, &reader->text, 0) !=
        platform::PipeRead::kData) {
      return;
    }
  }
}

void ChildProcess::StopReaders() noexcept {
  stop_readers_.store(true, std::memory_order_release);
  for (Reader* reader : {&out_, &err_}) {
    if (reader->thread.joinable()) reader->thread.join();
    if (reader->pipe != kNoPipe) {
      platform::ClosePipe(reader->pipe);
      reader->pipe = kNoPipe;
    }
  }
}

}  // namespace test
}  // namespace vexa
