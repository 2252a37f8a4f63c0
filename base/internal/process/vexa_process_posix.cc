// Process control on Linux: pidfds for opening and waiting, posix_spawn for
// launching, dladdr for the module file name.
#include "base/internal/process/vexa_process_posix.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "base/internal/logging/vexa_logging.h"
#include "base/internal/process/vexa_process_command_line.h"
#include "base/internal/process/vexa_process_launch.h"

extern char** environ;

namespace talvor {
namespace vexa {
namespace {

// A descriptor closed when its owner goes; moved into a monitor thread.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The descriptor is close-on-exec, as every pidfd is.
int OpenPidfd(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// Waits until the pidfd reports the process's end or `timeout_ms` passes
// (-1: no limit). A failed poll counts as an ended process, so that a broken
// descriptor can never make a waiter wait forever.
bool WaitForPidfd(int pidfd, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int remaining = -1;
    if (timeout_ms >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now());
      remaining = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    pollfd entry{pidfd, POLLIN, 0};
    const int ready = poll(&entry, 1, remaining);
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return true;
  }
}

// The exit status of a reaped child: its exit code, or 128 + the signal that
// killed it, as shells report it.
int ExitCodeOf(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  return 128 + info.si_status;
}

void RunMonitor(UniqueFd pidfd, VexaProcessExitCallback callback,
                VexaProcess* process) {
  if (pidfd.get() >= 0) WaitForPidfd(pidfd.get(), -1);
  if (callback) callback(process);
}

// The read end of a child's output pipe.
class OutputPipePosix : public VexaOutputPipe {
 public:
  explicit OutputPipePosix(int fd) : fd_(fd) {}

  ReadResult Read(char* buffer, size_t capacity, size_t* got, int timeout_ms) override {
    *got = 0;
    // The pidfd wait is a plain poll for readability; a closed pipe reads as
    // ready too, and the read below then reports its end.
    if (!WaitForPidfd(fd_.get(), timeout_ms)) return ReadResult::kTimeout;
    ssize_t count;
    do {
      count = read(fd_.get(), buffer, capacity);
    } while (count < 0 && errno == EINTR);
    if (count <= 0) return ReadResult::kEnd;
    *got = static_cast<size_t>(count);
    return ReadResult::kData;
  }

 private:
  UniqueFd fd_;
};

// Where the child's standard output and error go: the descriptor it gets as
// both, and for a pipe the read end. Both close with this object.
struct ChildOutput {
  UniqueFd child_end{-1};
  UniqueFd read_end{-1};
};

// Opens what `output` asks for. False with the reason in `*error_code` and
// `*reason`.
bool OpenChildOutput(const VexaProcessOutput& output, ChildOutput* child_output,
                     uint32_t* error_code, std::string* reason) {
  switch (output.mode) {
    case VexaProcessOutput::Mode::kInherit:
      return true;
    case VexaProcessOutput::Mode::kFile: {
      const int fd = open(output.file_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                          0644);
      if (fd < 0) {
        *error_code = static_cast<uint32_t>(errno);
        *reason = "cannot open " + output.file_path + ": " + std::strerror(errno);
        return false;
      }
      child_output->child_end = UniqueFd(fd);
      return true;
    }
    case VexaProcessOutput::Mode::kPipe: {
      int ends[2];
      if (pipe2(ends, O_CLOEXEC) != 0) {
        *error_code = static_cast<uint32_t>(errno);
        *reason = std::string("cannot create the output pipe: ") + std::strerror(errno);
        return false;
      }
      child_output->read_end = UniqueFd(ends[0]);
      child_output->child_end = UniqueFd(ends[1]);
      return true;
    }
  }
  return true;
}

// Ends and reaps a child that was started but cannot be kept. The pid is
// still ours until it is reaped, so it names no other process.
void DiscardChild(pid_t pid) {
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

VexaProcessPosix::VexaProcessPosix(int pidfd, int32_t pid, bool is_child)
    : pidfd_(pidfd), pid_(pid), is_child_(is_child) {
  VEXA_LOG_DEBUG("talvor::vexa::VexaProcessPosix::VexaProcessPosix",
                 "process {} pid {}", pidfd_, pid_);
}

VexaProcessPosix::~VexaProcessPosix() {
  if (pidfd_ >= 0) close(pidfd_);
}

int32_t VexaProcessPosix::pid() const { return pid_; }

void VexaProcessPosix::Monitor(VexaProcessExitCallback callback) {
  VEXA_LOG_DEBUG("talvor::vexa::VexaProcessPosix::Monitor", "process {} pid {}",
                 pidfd_, pid_);
  // A duplicate the thread owns keeps its wait valid whatever the owner does
  // to this object. If none can be made the thread treats the process as
  // ended, as it does for a wait that fails.
  UniqueFd own(pidfd_ >= 0 ? fcntl(pidfd_, F_DUPFD_CLOEXEC, 0) : -1);
  std::thread(RunMonitor, std::move(own), std::move(callback),
              static_cast<VexaProcess*>(this))
      .detach();
}

bool VexaProcessPosix::WaitForExit(int timeout_ms, int* exit_code) {
  if (pidfd_ >= 0 && !reaped_) {
    if (!WaitForPidfd(pidfd_, timeout_ms)) return false;
    if (is_child_) Reap();
  }
  if (exit_code != nullptr) *exit_code = exit_code_;
  return true;
}

void VexaProcessPosix::Terminate() {
  VEXA_LOG_DEBUG("talvor::vexa::VexaProcessPosix::Terminate", "process {} pid {}",
                 pidfd_, pid_);
  if (pidfd_ < 0) return;
  if (is_child_ && !reaped_) {
    // The outcome is not examined: a child that has already ended is reaped
    // all the same.
    syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
    Reap();
  }
  close(pidfd_);
  pidfd_ = -1;
}

void VexaProcessPosix::Reap() {
  siginfo_t info{};
  int result;
  do {
    result = waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED);
  } while (result < 0 && errno == EINTR);
  // Fails only when someone else reaped the child; its status is then lost.
  exit_code_ = result == 0 ? ExitCodeOf(info) : -1;
  reaped_ = true;
}

VexaProcess* VexaProcess::OpenVexaProcess(int32_t pid) {
  VEXA_LOG_DEBUG("talvor::vexa::VexaProcess::OpenVexaProcess", "pid {}", pid);
  // An id of 0 or below would address a process group or every process, never
  // one process: it gives an object without a descriptor.
  const int pidfd = pid > 0 ? OpenPidfd(static_cast<pid_t>(pid)) : -1;
  return new VexaProcessPosix(pidfd < 0 ? -1 : pidfd, pid, false);
}

VexaProcess* LaunchVexaProcess(const std::string& command_line,
                               const VexaProcessOutput& output,
                               std::unique_ptr<VexaOutputPipe>* pipe,
                               uint32_t* error_code, std::string* reason) {
  // The words become the argument vector as they stand: no shell runs, and
  // the first word is the program file itself (no search along PATH).
  std::vector<std::string> words = SplitVexaCommandLine(command_line);
  if (words.empty()) {
    *error_code = ENOENT;
    *reason = std::strerror(ENOENT);
    return nullptr;
  }
  ChildOutput child_output;
  if (!OpenChildOutput(output, &child_output, error_code, reason)) return nullptr;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // The child inherits no descriptor beyond standard input, output and error,
  // no blocked signal and no ignored signal. It gets a process group of its
  // own, as a windowless process is detached from its launcher's console: a
  // Ctrl-C typed at the launcher's terminal reaches the launcher alone, which
  // then ends its host the orderly way.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copies; the originals are closed below.
  if (child_output.child_end.get() >= 0) {
    posix_spawn_file_actions_adddup2(&actions, child_output.child_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, child_output.child_end.get(), STDERR_FILENO);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                            POSIX_SPAWN_SETPGROUP);

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes,
                                  argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    *error_code = static_cast<uint32_t>(spawned);
    *reason = std::strerror(spawned);
    return nullptr;
  }

  // The unreaped child cannot be replaced by another process of the same id,
  // so opening it by id here is race-free.
  const int pidfd = OpenPidfd(pid);
  if (pidfd < 0) {
    *error_code = static_cast<uint32_t>(errno);
    *reason = std::string("cannot watch the started process: ") + std::strerror(errno);
    DiscardChild(pid);
    return nullptr;
  }
  // Only the child keeps a write end, so that the read end sees the end of
  // the output once the child (and whatever it handed the pipe to) is gone.
  if (child_output.read_end.get() >= 0) {
    pipe->reset(new OutputPipePosix(child_output.read_end.release()));
  }
  return new VexaProcessPosix(pidfd, static_cast<int32_t>(pid), true);
}

void VexaProcess::DestroyVexaProcess(VexaProcess* process, bool terminate) {
  VEXA_LOG_DEBUG("talvor::vexa::VexaProcess::DestroyVexaProcess", "terminate {}",
                 terminate);
  auto* const posix_process = dynamic_cast<VexaProcessPosix*>(process);
  if (!terminate || posix_process == nullptr) return;
  posix_process->Terminate();
}

bool VexaProcess::GetCurrentModuleFileName(std::string& path) {
  Dl_info info{};
  link_map* module = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&VexaProcess::GetCurrentModuleFileName),
              &info, reinterpret_cast<void**>(&module), RTLD_DL_LINKMAP) == 0 ||
      module == nullptr) {
    return false;
  }

  // For the main program the loader knows only the name it was started by
  // (or none); the kernel knows its file.
  link_map* program = nullptr;
  if (void* handle = dlopen(nullptr, RTLD_LAZY)) {
    if (dlinfo(handle, RTLD_DI_LINKMAP, &program) != 0) program = nullptr;
    dlclose(handle);
  }

  std::string found;
  if (module == program || module->l_name == nullptr || module->l_name[0] == '\0') {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
      const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
      if (length <= 0) return false;
      if (static_cast<size_t>(length) < buffer.size()) {
        found.assign(buffer.data(), static_cast<size_t>(length));
        break;
      }
      buffer.resize(buffer.size() * 2);
    }
  } else {
    char* resolved = realpath(module->l_name, nullptr);
    if (resolved == nullptr) return false;
    found = resolved;
    free(resolved);
  }

  path = found;
  VEXA_LOG_DEBUG("talvor::vexa::VexaProcess::GetCurrentModuleFileName", "path {}",
                 path.c_str());
  return true;
}

int32_t VexaProcess::GetCurrentPid() { return static_cast<int32_t>(getpid()); }

}  // namespace vexa
}  // namespace talvor
