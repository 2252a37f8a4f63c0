// LaunchedChild over the project's launcher: start, bounded wait, output
// readers and clean-up.
#include "tests/support/launched_child.h"

#include "base/internal/process/vexa_process_launcher.h"
#include "tests/support/child_role.h"

namespace talvor {
namespace vexa {
namespace test {

std::string SelfExecutablePath() {
  std::string path;
  return VexaProcess::GetCurrentModuleFileName(path) ? path : std::string();
}

int64_t CurrentProcessId() { return VexaProcess::GetCurrentPid(); }

LaunchedChild::~LaunchedChild() noexcept {
  if (running_) Kill();
  StopReaders();
}

bool LaunchedChild::Start(const std::string& program, const std::vector<std::string>& args,
                          Output output) {
  if (process_) return false;
  VexaProcessOutput where;
  if (output == kCollectOutput) where.mode = VexaProcessOutput::Mode::kPipe;
  process_ = LaunchProcess(program, args, where, &out_.pipe, &err_.pipe, nullptr);
  if (!process_) return false;
  running_ = true;
  for (Reader* reader : {&out_, &err_}) {
    if (reader->pipe) reader->thread = std::thread(&LaunchedChild::ReadLoop, this, reader);
  }
  return true;
}

bool LaunchedChild::StartRole(const std::string& role, const std::vector<std::string>& args,
                              Output output) {
  std::vector<std::string> all;
  all.reserve(args.size() + 1);
  all.push_back(kChildRoleFlag + role);
  all.insert(all.end(), args.begin(), args.end());
  return Start(SelfExecutablePath(), all, output);
}

bool LaunchedChild::WaitForExit(std::chrono::milliseconds timeout) {
  if (!process_) return false;
  if (running_) {
    if (!process_->WaitForExit(static_cast<int>(timeout.count()), &exit_code_)) return false;
    running_ = false;
  }
  // Everything the child wrote is in the pipes now. The readers are stopped
  // rather than left to wait for the end of the pipe, which never comes while
  // a process the child started still holds a write end.
  StopReaders();
  return true;
}

bool LaunchedChild::Kill() {
  if (!running_) return false;
  process_->Terminate();
  // Terminate forgets the handle: the status it saw (or -1) is all that
  // remains to report.
  (void)process_->WaitForExit(0, &exit_code_);
  running_ = false;
  return true;
}

void LaunchedChild::ReadLoop(Reader* reader) {
  char buffer[4096];
  size_t got = 0;
  while (!stop_readers_.load(std::memory_order_acquire)) {
    const auto result = reader->pipe->Read(buffer, sizeof(buffer), &got, 10);
    if (result == VexaOutputPipe::ReadResult::kEnd) return;
    reader->text.append(buffer, got);
  }
  // Stopped: take what is still buffered in the pipe. The bound keeps a
  // grandchild that writes without end from holding the caller here.
  for (int reads = 0; reads < 1024; ++reads) {
    if (reader->pipe->Read(buffer, sizeof(buffer), &got, 0) != VexaOutputPipe::ReadResult::kData) {
      return;
    }
    reader->text.append(buffer, got);
  }
}

void LaunchedChild::StopReaders() noexcept {
  stop_readers_.store(true, std::memory_order_release);
  for (Reader* reader : {&out_, &err_}) {
    if (reader->thread.joinable()) reader->thread.join();
    reader->pipe.reset();
  }
}

}  // namespace test
}  // namespace vexa
}  // namespace talvor
