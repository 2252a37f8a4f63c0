// Process control on Windows: process handles for opening and waiting,
// CreateProcessA for launching, the module handle for the file name.
#include "base/internal/process/vexa_process_win.h"

#include <windows.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/internal/logging/vexa_logging.h"
#include "base/internal/process/vexa_process_command_line.h"
#include "base/internal/process/vexa_process_launch.h"
#include "base/internal/process/vexa_process_launcher.h"

namespace talvor {
namespace vexa {
namespace {

// A handle closed when its owner goes; moved into a monitor thread.
class UniqueHandle {
 public:
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&&) = delete;
  ~UniqueHandle() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

void RunMonitor(UniqueHandle process, VexaProcessExitCallback callback,
                VexaProcess* object) {
  // The outcome is not examined: a wait that fails counts as an ended
  // process.
  if (process.get() != nullptr) WaitForSingleObject(process.get(), INFINITE);
  if (callback) callback(object);
}

}  // namespace

VexaProcessWin::VexaProcessWin(void* process, int32_t pid, bool owns_handle, int open_error)
    : process_(process), pid_(pid), owns_handle_(owns_handle) {
  set_last_error(open_error);
  VEXA_LOG_DEBUG("talvor::vexa::VexaProcessWin::VexaProcessWin",
                 "process {} pid {}", process_, pid_);
}

VexaProcessWin::~VexaProcessWin() {
  if (owns_handle_ && process_ != nullptr) CloseHandle(process_);
}

int32_t VexaProcessWin::pid() const { return pid_; }

void VexaProcessWin::Monitor(VexaProcessExitCallback callback) {
  VEXA_LOG_DEBUG("talvor::vexa::VexaProcessWin::Monitor", "process {} pid {}",
                 process_, pid_);
  // A duplicate the thread owns keeps its wait valid whatever the owner does
  // to this object. If none can be made the thread treats the process as
  // ended, as it does for a wait that fails.
  HANDLE own = nullptr;
  if (process_ != nullptr &&
      !DuplicateHandle(GetCurrentProcess(), process_, GetCurrentProcess(), &own,
                       0, FALSE, DUPLICATE_SAME_ACCESS)) {
    own = nullptr;
  }
  std::thread(RunMonitor, UniqueHandle(own), std::move(callback),
              static_cast<VexaProcess*>(this))
      .detach();
}

bool VexaProcessWin::WaitForExit(int timeout_ms, int* exit_code) {
  int code = -1;
  if (process_ != nullptr) {
    const DWORD wait = WaitForSingleObject(
        process_, timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
    if (wait == WAIT_TIMEOUT) return false;
    if (wait == WAIT_FAILED) set_last_error(static_cast<int>(GetLastError()));
    // A handle opened only for waiting may not read the exit code: unknown.
    DWORD status = 0;
    if (GetExitCodeProcess(process_, &status) && status != STILL_ACTIVE) {
      code = static_cast<int>(status);
    }
  }
  if (exit_code != nullptr) *exit_code = code;
  return true;
}

void VexaProcessWin::Terminate() {
  VEXA_LOG_DEBUG("talvor::vexa::VexaProcessWin::Terminate", "process {} pid {}",
                 process_, pid_);
  if (process_ == nullptr) return;
  // A refusal (a handle that may only wait) is kept, not reported.
  if (!TerminateProcess(process_, 0)) set_last_error(static_cast<int>(GetLastError()));
  CloseHandle(process_);
  // Forgetting the closed handle keeps a second Terminate from closing
  // whatever handle the system has given the same value since.
  process_ = nullptr;
}

VexaProcess* VexaProcess::OpenVexaProcess(int32_t pid) {
  VEXA_LOG_DEBUG("talvor::vexa::VexaProcess::OpenVexaProcess", "pid {}", pid);
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  const int open_error = process == nullptr ? static_cast<int>(GetLastError()) : 0;
  return new VexaProcessWin(process, pid, false, open_error);
}

namespace {

// The read end of a child's output pipe. Anonymous pipes cannot be waited
// on, so a read first asks how many bytes are there and sleeps in short
// steps while none are.
class OutputPipeWin : public VexaOutputPipe {
 public:
  explicit OutputPipeWin(HANDLE read_end) : read_end_(read_end) {}
  ~OutputPipeWin() override { CloseHandle(read_end_); }
  OutputPipeWin(const OutputPipeWin&) = delete;
  OutputPipeWin& operator=(const OutputPipeWin&) = delete;

  ReadResult Read(char* buffer, size_t capacity, size_t* got, int timeout_ms) override {
    *got = 0;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      DWORD available = 0;
      if (!PeekNamedPipe(read_end_, nullptr, 0, nullptr, &available, nullptr)) {
        return ReadResult::kEnd;  // every write end is closed, or the pipe failed
      }
      if (available > 0) {
        DWORD count = 0;
        const DWORD wanted = static_cast<DWORD>(capacity < available ? capacity : available);
        if (!ReadFile(read_end_, buffer, wanted, &count, nullptr) || count == 0) {
          return ReadResult::kEnd;
        }
        *got = count;
        return ReadResult::kData;
      }
      if (timeout_ms >= 0 && std::chrono::steady_clock::now() >= deadline) {
        return ReadResult::kTimeout;
      }
      Sleep(5);
    }
  }

 private:
  HANDLE read_end_;
};

// Where the child's standard output and error go: the inheritable handle it
// gets as both (null: its launcher's own), and for a pipe the read end. A
// separate error pipe gives standard error its own pair. Whatever is still
// held here is closed with the object.
struct ChildOutput {
  HANDLE child_end = nullptr;
  HANDLE read_end = nullptr;
  HANDLE error_child_end = nullptr;
  HANDLE error_read_end = nullptr;
  ChildOutput() = default;
  ChildOutput(const ChildOutput&) = delete;
  ChildOutput& operator=(const ChildOutput&) = delete;
  ~ChildOutput() {
    for (HANDLE handle : {child_end, read_end, error_child_end, error_read_end}) {
      if (handle != nullptr) CloseHandle(handle);
    }
  }
};

// The child must not hold the read end, or the pipe would never end.
bool OpenPipe(SECURITY_ATTRIBUTES* inheritable, HANDLE* read_end, HANDLE* child_end,
              LaunchError* error) {
  if (!CreatePipe(read_end, child_end, inheritable, 0)) {
    *error = {"CreatePipe", static_cast<int>(GetLastError())};
    *read_end = nullptr;
    *child_end = nullptr;
    return false;
  }
  SetHandleInformation(*read_end, HANDLE_FLAG_INHERIT, 0);
  return true;
}

bool OpenChildOutput(const VexaProcessOutput& output, bool separate_error,
                     ChildOutput* child_output, LaunchError* error) {
  SECURITY_ATTRIBUTES inheritable;
  std::memset(&inheritable, 0, sizeof(inheritable));
  inheritable.nLength = sizeof(inheritable);
  inheritable.bInheritHandle = TRUE;
  switch (output.mode) {
    case VexaProcessOutput::Mode::kInherit:
      return true;
    case VexaProcessOutput::Mode::kFile: {
      HANDLE file = CreateFileA(output.file_path.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        *error = {"CreateFileA", static_cast<int>(GetLastError()), output.file_path};
        return false;
      }
      child_output->child_end = file;
      return true;
    }
    case VexaProcessOutput::Mode::kPipe:
      return OpenPipe(&inheritable, &child_output->read_end, &child_output->child_end, error) &&
             (!separate_error || OpenPipe(&inheritable, &child_output->error_read_end,
                                          &child_output->error_child_end, error));
  }
  return true;
}

// One attempt: starts the program at the head of `command_line` (the system
// takes it from there) as a windowless process. `owns_handle` selects
// whether the object closes its handle when deleted. `output` (unless null)
// becomes the child's standard output and error; `error_output` (unless
// null) then replaces it as standard error.
std::unique_ptr<VexaProcessWin> CreateWindowless(const std::string& command_line,
                                                 bool owns_handle, LaunchError* error,
                                                 HANDLE output = nullptr,
                                                 HANDLE error_output = nullptr) {
  // CreateProcessA may write into the command line, so it gets a copy.
  std::vector<char> buffer(command_line.begin(), command_line.end());
  buffer.push_back('\0');
  STARTUPINFOA startup_info;
  std::memset(&startup_info, 0, sizeof(startup_info));
  startup_info.cb = sizeof(startup_info);
  // Handles are inherited only when the output is redirected: the child then
  // needs its output handle. Every other handle this process creates is not
  // inheritable, so nothing else crosses.
  const bool redirected = output != nullptr;
  if (redirected) {
    startup_info.dwFlags = STARTF_USESTDHANDLES;
    startup_info.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup_info.hStdOutput = output;
    startup_info.hStdError = error_output != nullptr ? error_output : output;
  }
  PROCESS_INFORMATION process_info;
  std::memset(&process_info, 0, sizeof(process_info));
  if (!CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, redirected ? TRUE : FALSE,
                      CREATE_NO_WINDOW, nullptr, nullptr, &startup_info,
                      &process_info)) {
    *error = {"CreateProcessA", static_cast<int>(GetLastError())};
    return nullptr;
  }
  CloseHandle(process_info.hThread);
  return std::make_unique<VexaProcessWin>(
      process_info.hProcess, static_cast<int32_t>(process_info.dwProcessId), owns_handle);
}

}  // namespace

VexaProcess* LaunchVexaCommandLine(const std::string& command_line) {
  LaunchError error;
  if (auto process = CreateWindowless(command_line, false, &error)) return process.release();
  VEXA_LOG_ERROR("talvor::vexa::VexaProcess::CreateVexaProcess",
                 "CreateProcessA {}", static_cast<uint32_t>(error.code));

  // An installation path may only be reachable by its short folder name. The
  // second attempt is made even when the text did not change.
  if (auto process = CreateWindowless(ShortenProgramFilesFolder(command_line), false, &error)) {
    return process.release();
  }
  VEXA_LOG_ERROR("talvor::vexa::VexaProcess::CreateVexaProcess",
                 "CreateProcessA {}", static_cast<uint32_t>(error.code));
  return nullptr;
}

std::unique_ptr<VexaProcess> LaunchProcess(const std::string& program,
                                           const std::vector<std::string>& arguments,
                                           const VexaProcessOutput& output,
                                           std::unique_ptr<VexaOutputPipe>* pipe,
                                           std::unique_ptr<VexaOutputPipe>* error_pipe,
                                           LaunchError* error) {
  LaunchError failure;
  ChildOutput child_output;
  if (output.mode == VexaProcessOutput::Mode::kPipe && pipe == nullptr) {
    failure = {"CreatePipe", ERROR_INVALID_PARAMETER};
  }
  if (!failure.call.empty() ||
      !OpenChildOutput(output, error_pipe != nullptr, &child_output, &failure)) {
    VEXA_LOG_ERROR("talvor::vexa::LaunchProcess", "{} {}: {}", failure.call, failure.file,
                   failure.text());
    if (error != nullptr) *error = failure;
    return nullptr;
  }
  std::unique_ptr<VexaProcess> process = CreateWindowless(
      QuoteWindowsCommandLine(program, arguments), true, &failure, child_output.child_end,
      child_output.error_child_end);
  if (!process) {
    VEXA_LOG_ERROR("talvor::vexa::LaunchProcess", "CreateProcessA {}: {}", program,
                   failure.text());
    // An installation path may only be reachable by its short folder name.
    const std::string shortened = ShortenProgramFilesFolder(program);
    if (shortened != program) {
      process = CreateWindowless(QuoteWindowsCommandLine(shortened, arguments), true, &failure,
                                 child_output.child_end, child_output.error_child_end);
      if (!process) {
        VEXA_LOG_ERROR("talvor::vexa::LaunchProcess", "CreateProcessA {}: {}", shortened,
                       failure.text());
      }
    }
  }
  if (!process && error != nullptr) *error = failure;
  // Only the child keeps a write end, so that the read end sees the end of
  // the output once the child (and whatever it handed the pipe to) is gone.
  if (process && child_output.read_end != nullptr) {
    pipe->reset(new OutputPipeWin(std::exchange(child_output.read_end, nullptr)));
  }
  if (process && child_output.error_read_end != nullptr) {
    error_pipe->reset(new OutputPipeWin(std::exchange(child_output.error_read_end, nullptr)));
  }
  return process;
}

bool VexaProcess::GetCurrentModuleFileName(std::string& path) {
  // Without GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT the module's
  // reference count rises by one and is never lowered: the module that holds
  // this code stays loaded.
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
          reinterpret_cast<LPCSTR>(&VexaProcess::GetCurrentModuleFileName),
          &module)) {
    return false;
  }
  char buffer[MAX_PATH] = {};
  if (GetModuleFileNameA(module, buffer, MAX_PATH) == 0) return false;
  // A name cut to the buffer may lack its terminator; never read past it.
  path.assign(buffer, strnlen(buffer, MAX_PATH));
  VEXA_LOG_DEBUG("talvor::vexa::VexaProcess::GetCurrentModuleFileName", "path {}",
                 path.c_str());
  return true;
}

int32_t VexaProcess::GetCurrentPid() {
  return static_cast<int32_t>(GetCurrentProcessId());
}

}  // namespace vexa
}  // namespace talvor
