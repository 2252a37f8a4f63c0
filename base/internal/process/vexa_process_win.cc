// Process control on Windows: process handles for opening and waiting,
// CreateProcessA for launching, the module handle for the file name.
#include "base/internal/process/vexa_process_win.h"

#include <windows.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/internal/logging/vexa_logging.h"
#include "base/internal/process/vexa_process_launch.h"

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
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void reset(HANDLE handle) {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_;
};

// The system's text for an error code, without its line end.
std::string ErrorText(DWORD code) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string result = length > 0 && text != nullptr ? std::string(text, length)
                                                     : "error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                             result.back() == ' ' || result.back() == '.')) {
    result.pop_back();
  }
  return result;
}

// The read end of a child's output pipe. Anonymous pipes cannot be waited
// on, so a read first asks how many bytes are there and sleeps in short
// steps while none are.
class OutputPipeWin : public VexaOutputPipe {
 public:
  explicit OutputPipeWin(HANDLE read_end) : read_end_(read_end) {}

  ReadResult Read(char* buffer, size_t capacity, size_t* got, int timeout_ms) override {
    *got = 0;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      DWORD available = 0;
      if (!PeekNamedPipe(read_end_.get(), nullptr, 0, nullptr, &available, nullptr)) {
        return ReadResult::kEnd;  // every write end is closed, or the pipe failed
      }
      if (available > 0) {
        DWORD count = 0;
        const DWORD wanted = static_cast<DWORD>(capacity < available ? capacity : available);
        if (!ReadFile(read_end_.get(), buffer, wanted, &count, nullptr) || count == 0) {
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
  UniqueHandle read_end_;
};

// Where the child's standard output and error go: the inheritable handle it
// gets as both, and for a pipe the read end. Both close with this object.
struct ChildOutput {
  UniqueHandle child_end{nullptr};
  UniqueHandle read_end{nullptr};
};

// Opens what `output` asks for. False with the reason in `*error_code` and
// `*reason`.
bool OpenChildOutput(const VexaProcessOutput& output, ChildOutput* child_output,
                     uint32_t* error_code, std::string* reason) {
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
        *error_code = static_cast<uint32_t>(GetLastError());
        *reason = "cannot open " + output.file_path + ": " + ErrorText(*error_code);
        return false;
      }
      child_output->child_end.reset(file);
      return true;
    }
    case VexaProcessOutput::Mode::kPipe: {
      HANDLE read_end = nullptr;
      HANDLE write_end = nullptr;
      if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) {
        *error_code = static_cast<uint32_t>(GetLastError());
        *reason = "cannot create the output pipe: " + ErrorText(*error_code);
        return false;
      }
      child_output->read_end.reset(read_end);
      child_output->child_end.reset(write_end);
      // The child must not hold the read end, or the pipe would never end.
      SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
      return true;
    }
  }
  return true;
}

void RunMonitor(UniqueHandle process, VexaProcessExitCallback callback,
                VexaProcess* object) {
  // The outcome is not examined: a wait that fails counts as an ended
  // process.
  if (process.get() != nullptr) WaitForSingleObject(process.get(), INFINITE);
  if (callback) callback(object);
}

}  // namespace

VexaProcessWin::VexaProcessWin(void* process, int32_t pid)
    : process_(process), pid_(pid) {
  VEXA_LOG_DEBUG("talvor::vexa::VexaProcessWin::VexaProcessWin",
                 "process {} pid {}", process_, pid_);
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
  TerminateProcess(process_, 0);
  CloseHandle(process_);
  // Forgetting the closed handle keeps a second Terminate from closing
  // whatever handle the system has given the same value since.
  process_ = nullptr;
}

VexaProcess* VexaProcess::OpenVexaProcess(int32_t pid) {
  VEXA_LOG_DEBUG("talvor::vexa::VexaProcess::OpenVexaProcess", "pid {}", pid);
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  return new VexaProcessWin(process, pid);
}

VexaProcess* LaunchVexaProcess(const std::string& command_line,
                               const VexaProcessOutput& output,
                               std::unique_ptr<VexaOutputPipe>* pipe,
                               uint32_t* error_code, std::string* reason) {
  ChildOutput child_output;
  if (!OpenChildOutput(output, &child_output, error_code, reason)) return nullptr;
  // CreateProcessA may write into the command line, so it gets a copy.
  std::vector<char> buffer(command_line.begin(), command_line.end());
  buffer.push_back('\0');
  STARTUPINFOA startup_info;
  std::memset(&startup_info, 0, sizeof(startup_info));
  startup_info.cb = sizeof(startup_info);
  // Handles are inherited only when the output is redirected: the child then
  // needs its output handle. Every other handle this process creates is
  // not inheritable, so nothing else crosses.
  const bool redirected = child_output.child_end.get() != nullptr;
  if (redirected) {
    startup_info.dwFlags = STARTF_USESTDHANDLES;
    startup_info.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup_info.hStdOutput = child_output.child_end.get();
    startup_info.hStdError = child_output.child_end.get();
  }
  PROCESS_INFORMATION process_info;
  std::memset(&process_info, 0, sizeof(process_info));
  if (!CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, redirected ? TRUE : FALSE,
                      CREATE_NO_WINDOW, nullptr, nullptr, &startup_info,
                      &process_info)) {
    *error_code = static_cast<uint32_t>(GetLastError());
    *reason = ErrorText(*error_code);
    return nullptr;
  }
  CloseHandle(process_info.hThread);
  // Only the child keeps a write end, so that the read end sees the end of
  // the output once the child (and whatever it handed the pipe to) is gone.
  if (child_output.read_end.get() != nullptr) {
    pipe->reset(new OutputPipeWin(child_output.read_end.release()));
  }
  return new VexaProcessWin(process_info.hProcess,
                            static_cast<int32_t>(process_info.dwProcessId));
}

void VexaProcess::DestroyVexaProcess(VexaProcess* process, bool terminate) {
  VEXA_LOG_DEBUG("talvor::vexa::VexaProcess::DestroyVexaProcess", "terminate {}",
                 terminate);
  auto* const win_process = dynamic_cast<VexaProcessWin*>(process);
  if (!terminate || win_process == nullptr) return;
  win_process->Terminate();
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
