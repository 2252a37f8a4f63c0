// POSIX system calls behind ChildProcess: posix_spawn, pipes, waitpid, kill.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "tests/support/child_process.h"
#include "tests/support/child_process_platform.h"

extern char** environ;

namespace vexa {
namespace test {

std::string SelfExecutablePath() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return std::string();
  return std::string(path, static_cast<size_t>(length));
}

int64_t CurrentProcessId() { return static_cast<int64_t>(getpid()); }

namespace platform {
namespace {

// Both ends are close-on-exec, so that no other child started at the same
// time inherits them; dup2 onto the child's stream clears the flag there.
bool MakePipe(int ends[2]) { return pipe2(ends, O_CLOEXEC) == 0; }

void CloseIfOpen(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace

bool Spawn(const std::string& program, const std::vector<std::string>& args,
           bool capture_out, bool capture_err, Spawned* spawned) {
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  if ((capture_out && !MakePipe(out)) || (capture_err && !MakePipe(err))) {
    CloseIfOpen(out[0]);
    CloseIfOpen(out[1]);
    return false;
  }

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (capture_out) posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (capture_err) posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

  // Whatever this process has buffered must not appear after the child's
  // output on a shared stream.
  std::fflush(nullptr);
  pid_t pid = -1;
  const int result =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);

  // The write ends now belong to the child alone.
  CloseIfOpen(out[1]);
  CloseIfOpen(err[1]);
  if (result != 0) {
    CloseIfOpen(out[0]);
    CloseIfOpen(err[0]);
    return false;
  }
  spawned->process = pid;
  spawned->pid = pid;
  spawned->out = out[0];
  spawned->err = err[0];
  return true;
}

PipeRead ReadPipe(NativePipe pipe, std::string* text, int wait_ms) {
  pollfd entry{pipe, POLLIN, 0};
  const int ready = poll(&entry, 1, wait_ms);
  if (ready == 0 || (ready < 0 && errno == EINTR)) return PipeRead::kNothing;
  if (ready < 0) return PipeRead::kClosed;
  char buffer[65536];
  const ssize_t got = read(pipe, buffer, sizeof(buffer));
  if (got > 0) {
    text->append(buffer, static_cast<size_t>(got));
    return PipeRead::kData;
  }
  if (got < 0 && errno == EINTR) return PipeRead::kNothing;
  return PipeRead::kClosed;
}

void ClosePipe(NativePipe pipe) noexcept { close(pipe); }

namespace {

void Decode(int wait_status, ExitStatus* status) {
  if (WIFSIGNALED(wait_status)) {
    status->code = -1;
    status->signal = WTERMSIG(wait_status);
  } else {
    status->code = WEXITSTATUS(wait_status);
    status->signal = 0;
  }
}

}  // namespace

bool TryReap(NativeProcess process, ExitStatus* status) {
  int wait_status = 0;
  const pid_t result = waitpid(process, &wait_status, WNOHANG);
  if (result == process) {
    Decode(wait_status, status);
    return true;
  }
  // An error (the child is gone without a status to collect) counts as ended,
  // so that a wait never spins on a pid that cannot be reaped.
  return result < 0 && errno != EINTR;
}

void Reap(NativeProcess process, ExitStatus* status) noexcept {
  int wait_status = 0;
  pid_t result;
  do {
    result = waitpid(process, &wait_status, 0);
  } while (result < 0 && errno == EINTR);
  if (result == process) Decode(wait_status, status);
}

void KillProcess(NativeProcess process) noexcept { kill(process, SIGKILL); }

void CloseProcess(NativeProcess) noexcept {}

}  // namespace platform
}  // namespace test
}  // namespace vexa
