// Windows system calls behind ChildProcess: CreateProcessA with anonymous
// pipes, WaitForSingleObject, TerminateProcess.
#include <windows.h>

#include <cstdio>

#include "tests/support/child_process.h"
#include "tests/support/child_process_platform.h"

namespace vexa {
namespace test {

std::string SelfExecutablePath() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameA(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (length == 0) return std::string();
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);  // truncated: try a larger buffer
  }
}

int64_t CurrentProcessId() { return static_cast<int64_t>(GetCurrentProcessId()); }

namespace platform {
namespace {

// Appends one argument so that the child's C runtime splits it back into the
// same text: quoted when it is empty or holds blanks or quotes, backslashes
// doubled where they precede a quote.
void AppendArgument(const std::string& arg, std::string* command_line) {
  if (!command_line->empty()) command_line->push_back(' ');
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    command_line->append(arg);
    return;
  }
  command_line->push_back('"');
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == '\\') {
      ++backslashes;
      ++i;
    }
    if (i == arg.size()) {
      command_line->append(backslashes * 2, '\\');
      break;
    }
    if (arg[i] == '"') {
      command_line->append(backslashes * 2 + 1, '\\');
    } else {
      command_line->append(backslashes, '\\');
    }
    command_line->push_back(arg[i]);
  }
  command_line->push_back('"');
}

void CloseIfOpen(HANDLE handle) {
  if (handle != nullptr) CloseHandle(handle);
}

// A pipe whose write end the child inherits; the read end stays private.
bool MakePipe(HANDLE* read_end, HANDLE* write_end) {
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof(attributes);
  attributes.bInheritHandle = TRUE;
  if (!CreatePipe(read_end, write_end, &attributes, 0)) return false;
  if (!SetHandleInformation(*read_end, HANDLE_FLAG_INHERIT, 0)) {
    CloseHandle(*read_end);
    CloseHandle(*write_end);
    *read_end = *write_end = nullptr;
    return false;
  }
  return true;
}

}  // namespace

bool Spawn(const std::string& program, const std::vector<std::string>& args,
           bool capture_out, bool capture_err, Spawned* spawned) {
  HANDLE out_read = nullptr, out_write = nullptr;
  HANDLE err_read = nullptr, err_write = nullptr;
  if ((capture_out && !MakePipe(&out_read, &out_write)) ||
      (capture_err && !MakePipe(&err_read, &err_write))) {
    CloseIfOpen(out_read);
    CloseIfOpen(out_write);
    return false;
  }

  std::string command_line;
  AppendArgument(program, &command_line);
  for (const std::string& arg : args) AppendArgument(arg, &command_line);

  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  if (capture_out || capture_err) {
    // With STARTF_USESTDHANDLES all three handles are taken from here; the
    // streams that are not captured are this process's own.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = capture_out ? out_write : GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = capture_err ? err_write : GetStdHandle(STD_ERROR_HANDLE);
  }

  std::fflush(nullptr);
  PROCESS_INFORMATION info{};
  // Handles are inherited so that the child gets the pipe write ends; the
  // read ends are marked non-inheritable above.
  const BOOL created =
      CreateProcessA(program.c_str(), &command_line[0], nullptr, nullptr, TRUE,
                     0, nullptr, nullptr, &startup, &info);

  // The write ends now belong to the child alone.
  CloseIfOpen(out_write);
  CloseIfOpen(err_write);
  if (!created) {
    CloseIfOpen(out_read);
    CloseIfOpen(err_read);
    return false;
  }
  CloseHandle(info.hThread);
  spawned->process = info.hProcess;
  spawned->pid = static_cast<int64_t>(info.dwProcessId);
  spawned->out = out_read;
  spawned->err = err_read;
  return true;
}

PipeRead ReadPipe(NativePipe pipe, std::string* text, int wait_ms) {
  // Anonymous pipes cannot be waited on; PeekNamedPipe tells whether a read
  // would block, and a broken pipe (all write ends closed) fails it.
  DWORD available = 0;
  if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
    return PipeRead::kClosed;
  }
  if (available == 0) {
    if (wait_ms > 0) Sleep(static_cast<DWORD>(wait_ms));
    return PipeRead::kNothing;
  }
  char buffer[65536];
  const DWORD wanted = available < sizeof(buffer) ? available : sizeof(buffer);
  DWORD got = 0;
  if (!ReadFile(pipe, buffer, wanted, &got, nullptr)) return PipeRead::kClosed;
  text->append(buffer, got);
  return got > 0 ? PipeRead::kData : PipeRead::kNothing;
}

void ClosePipe(NativePipe pipe) noexcept { CloseHandle(pipe); }

namespace {

void ReadStatus(HANDLE process, ExitStatus* status) {
  DWORD code = 0;
  status->code = GetExitCodeProcess(process, &code) ? static_cast<int>(code) : -1;
  status->signal = 0;
}

}  // namespace

bool TryReap(NativeProcess process, ExitStatus* status) {
  const DWORD result = WaitForSingleObject(process, 0);
  if (result == WAIT_TIMEOUT) return false;
  // WAIT_FAILED counts as ended, so that a wait never spins on a bad handle.
  ReadStatus(process, status);
  return true;
}

void Reap(NativeProcess process, ExitStatus* status) noexcept {
  WaitForSingleObject(process, INFINITE);
  ReadStatus(process, status);
}

void KillProcess(NativeProcess process) noexcept { TerminateProcess(process, 1); }

void CloseProcess(NativeProcess process) noexcept { CloseHandle(process); }

}  // namespace platform
}  // namespace test
}  // namespace vexa
