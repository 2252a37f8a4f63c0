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
#include <memory>
#include <string>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "base/internal/logging/vexa_logging.h"
#include "base/internal/logging/vexa_system_error.h"
#include "base/internal/process/vexa_process_command_line.h"
#include "base/internal/process/vexa_process_launch.h"
#include "base/internal/process/vexa_process_launcher.h"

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

// Ends and reaps a child that was started but cannot be kept. The pid is
// still ours until it is reaped, so it names no other process.
void DiscardChild(pid_t pid) {
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

VexaProcessPosix::VexaProcessPosix(int pidfd, int32_t pid, bool is_child, int open_error)
    : pidfd_(pidfd), pid_(pid), is_child_(is_child) {
  set_last_error(open_error);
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
    if (syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0) != 0) set_last_error(errno);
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
  if (result != 0) set_last_error(errno);
  exit_code_ = result == 0 ? ExitCodeOf(info) : -1;
  reaped_ = true;
}

VexaProcess* VexaProcess::OpenVexaProcess(int32_t pid) {
  VEXA_LOG_DEBUG("talvor::vexa::VexaProcess::OpenVexaProcess", "pid {}", pid);
  // An id of 0 or below would address a process group or every process, never
  // one process: it gives an object without a descriptor.
  const int pidfd = pid > 0 ? OpenPidfd(static_cast<pid_t>(pid)) : -1;
  const int open_error = pidfd >= 0 ? 0 : pid > 0 ? errno : ESRCH;
  return new VexaProcessPosix(pidfd < 0 ? -1 : pidfd, pid, false, open_error);
}

namespace {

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
// both (-1: its launcher's own), and for a pipe the read end. A separate
// error pipe gives standard error its own pair.
struct ChildOutput {
  UniqueFd child_end{-1};
  UniqueFd read_end{-1};
  UniqueFd error_child_end{-1};
  UniqueFd error_read_end{-1};
};

bool OpenPipe(UniqueFd* read_end, UniqueFd* child_end, LaunchError* error) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    *error = {"pipe2", errno};
    return false;
  }
  *read_end = UniqueFd(ends[0]);
  *child_end = UniqueFd(ends[1]);
  return true;
}

// Opens what `output` asks for. All descriptors are close-on-exec: only
// the child's copies (made by dup2) cross into it.
bool OpenChildOutput(const VexaProcessOutput& output, bool separate_error,
                     ChildOutput* child_output, LaunchError* error) {
  switch (output.mode) {
    case VexaProcessOutput::Mode::kInherit:
      return true;
    case VexaProcessOutput::Mode::kFile: {
      const int fd = open(output.file_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                          0644);
      if (fd < 0) {
        *error = {"open", errno, output.file_path};
        return false;
      }
      child_output->child_end = UniqueFd(fd);
      return true;
    }
    case VexaProcessOutput::Mode::kPipe:
      return OpenPipe(&child_output->read_end, &child_output->child_end, error) &&
             (!separate_error || OpenPipe(&child_output->error_read_end,
                                          &child_output->error_child_end, error));
  }
  return true;
}

// Starts words[0] with `words` as its argument vector. The program is the
// file itself: no shell runs and PATH is not searched. `output_fd` (unless
// -1) becomes the child's standard output and error; `error_fd` (unless -1)
// then replaces it as standard error.
std::unique_ptr<VexaProcess> Spawn(const std::vector<std::string>& words, int output_fd,
                                   int error_fd, LaunchError* error) {
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  // The child inherits no descriptor beyond standard input, output and error,
  // no blocked signal and no ignored signal. It gets a process group of its
  // own, as a windowless process is detached from its launcher's console: a
  // Ctrl-C typed at the launcher's terminal reaches the launcher alone, which
  // then ends its host the orderly way.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copies; the original is closed below.
  if (output_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error_fd >= 0 ? error_fd : output_fd,
                                     STDERR_FILENO);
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
    *error = {"posix_spawn", spawned};
    return nullptr;
  }

  // The unreaped child cannot be replaced by another process of the same id,
  // so opening it by id here is race-free.
  const int pidfd = OpenPidfd(pid);
  if (pidfd < 0) {
    *error = {"pidfd_open", errno};
    DiscardChild(pid);
    return nullptr;
  }
  return std::make_unique<VexaProcessPosix>(pidfd, static_cast<int32_t>(pid), true);
}

void LogLaunchFailure(const char* function, const std::string& program, const LaunchError& error) {
  VEXA_LOG_ERROR(function, "{} {}: {}", error.call, program, error.text());
}

}  // namespace

VexaProcess* LaunchVexaCommandLine(const std::string& command_line) {
  // The published text is split at blanks: a path or argument holding a
  // blank does not survive it (LaunchProcess keeps them whole).
  const std::vector<std::string> words = SplitVexaCommandLine(command_line);
  LaunchError error{"posix_spawn", ENOENT};
  std::unique_ptr<VexaProcess> process = words.empty() ? nullptr : Spawn(words, -1, -1, &error);
  if (!process) {
    LogLaunchFailure("talvor::vexa::VexaProcess::CreateVexaProcess",
                     words.empty() ? std::string() : words[0], error);
  }
  return process.release();
}

std::unique_ptr<VexaProcess> LaunchProcess(const std::string& program,
                                           const std::vector<std::string>& arguments,
                                           const VexaProcessOutput& output,
                                           std::unique_ptr<VexaOutputPipe>* pipe,
                                           std::unique_ptr<VexaOutputPipe>* error_pipe,
                                           LaunchError* error) {
  std::vector<std::string> words;
  words.reserve(arguments.size() + 1);
  words.push_back(program);
  words.insert(words.end(), arguments.begin(), arguments.end());
  LaunchError failure;
  ChildOutput child_output;
  std::unique_ptr<VexaProcess> process;
  if (output.mode == VexaProcessOutput::Mode::kPipe && pipe == nullptr) {
    failure = {"pipe2", EINVAL};
  } else if (OpenChildOutput(output, error_pipe != nullptr, &child_output, &failure)) {
    process = Spawn(words, child_output.child_end.get(), child_output.error_child_end.get(),
                    &failure);
  }
  if (!process) {
    LogLaunchFailure("talvor::vexa::LaunchProcess", program, failure);
    if (error != nullptr) *error = failure;
    return process;
  }
  // Only the child keeps a write end, so that the read end sees the end of
  // the output once the child (and whatever it handed the pipe to) is gone.
  if (child_output.read_end.get() >= 0) {
    pipe->reset(new OutputPipePosix(child_output.read_end.release()));
  }
  if (child_output.error_read_end.get() >= 0) {
    error_pipe->reset(new OutputPipePosix(child_output.error_read_end.release()));
  }
  return process;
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
