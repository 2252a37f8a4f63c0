// Launching, reading and reaping peer processes.
#include "benchmarks/peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "benchmarks/sample_stats.h"

// Runs copies of the current program as peer processes and carries their results back over a pipe.
// Start spawns the program with a role word and keeps the pipe's read end; ResultWriter sends text
// lines from the child, and ReadResults parses them through ReadLine until "end" or an error.
// WaitForExit reaps the peer and forgets its pid, after which Kill does nothing. Read the results
// before waiting for the exit: a peer that writes more than the pipe holds blocks until someone
// reads.
extern char** environ;

namespace talvor {
namespace vexa {
namespace bench {

namespace {

std::string SelfPath() {
  char path[4096];
  // readlink adds no terminator, so one byte is kept free for it.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return std::string();
  path[n] = '\0';
  return path;
}

bool WaitPidBounded(pid_t pid, std::chrono::milliseconds timeout, int* status) {
  const int64_t deadline = NowNs() + static_cast<int64_t>(timeout.count()) * 1000000;
  for (;;) {
    // Checked before the deadline, so a peer that has already ended is noticed even with a timeout
    // of 0.
    const pid_t result = waitpid(pid, status, WNOHANG);
    if (result == pid) return true;
    if (result < 0 && errno != EINTR) return true;  // not ours any more
    if (NowNs() > deadline) return false;
    usleep(200);
  }
}

}  // namespace

void ResultWriter::Line(const std::string& text) {
  const std::string line = text + "\n";
  size_t done = 0;
  while (done < line.size()) {
    // A pipe may accept only part of a long line, hence the loop. An error other than EINTR drops
    // the rest without a report.
    const ssize_t n = write(kResultFd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void ResultWriter::Value(const std::string& key, double value) {
  char text[64];
  // Keeps six significant digits: 12345678 travels as 1.23457e+07. Samples sends integers in full.
  std::snprintf(text, sizeof(text), " %.6g", value);
  Line(key + text);
}

// Puts all values on one line, such as "samples rtt 1200 1350".
void ResultWriter::Samples(const std::string& key, const std::vector<int64_t>& values) {
  std::string line = "samples " + key;
  line.reserve(line.size() + values.size() * 12);
  char text[32];
  for (const int64_t value : values) {
    std::snprintf(text, sizeof(text), " %lld", static_cast<long long>(value));
    line += text;
  }
  Line(line);
}

int MoveFdHigh(int fd) {
  if (fd < 0) return fd;
  // Picks the lowest free number from 10 up. The original is closed even if this fails, so the
  // caller owns only the returned descriptor, or gets -1.
  const int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  close(fd);
  return high;
}

PeerProcess::~PeerProcess() {
  // Only sends the signal; the wait below removes the zombie.
  Kill();
  int code = 0;
  (void)WaitForExit(std::chrono::milliseconds(5000), &code);
  if (result_fd_ >= 0) close(result_fd_);
}

bool PeerProcess::Start(const std::string& role, const std::vector<std::string>& args, int fd_a,
                        int fd_b) {
  if (pid_ > 0) return false;
  int result_pipe[2];
  if (pipe2(result_pipe, O_CLOEXEC) != 0) return false;
  // The child carries out its dup2 actions in order, and a source with a low number could be
  // overwritten by an earlier one.
  result_pipe[1] = MoveFdHigh(result_pipe[1]);
  const int dev_null = MoveFdHigh(open("/dev/null", O_WRONLY | O_CLOEXEC));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, dev_null, 1);
  posix_spawn_file_actions_adddup2(&actions, result_pipe[1], kResultFd);
  if (fd_a >= 0) posix_spawn_file_actions_adddup2(&actions, fd_a, kPeerFdA);
  if (fd_b >= 0) posix_spawn_file_actions_adddup2(&actions, fd_b, kPeerFdB);

  const std::string self = SelfPath();
  std::vector<std::string> words = {self, ::talvor::vexa::test::kChildRoleFlag + role};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into words, which must not change until the spawn is done.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end, reading would never reach end of file after the peer's
  // exit.
  close(result_pipe[1]);
  close(dev_null);
  if (error != 0) {
    close(result_pipe[0]);
    return false;
  }
  pid_ = pid;
  result_fd_ = result_pipe[0];
  return true;
}

bool PeerProcess::ReadLine(std::chrono::milliseconds timeout, std::string* line) {
  const int64_t deadline = NowNs() + static_cast<int64_t>(timeout.count()) * 1000000;
  for (;;) {
    // Bytes left from earlier reads come first, so one read may serve several calls, and a
    // complete line is returned even past the deadline.
    const size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      *line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return true;
    }
    const int64_t left_ms = (deadline - NowNs()) / 1000000;
    if (left_ms <= 0 || result_fd_ < 0) return false;
    pollfd poll_fd{result_fd_, POLLIN, 0};
    const int ready = poll(&poll_fd, 1, static_cast<int>(left_ms));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(result_fd_, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

bool PeerProcess::ReadResults(std::chrono::milliseconds timeout, ResultMap* results,
                              std::string* error, SampleMap* samples) {
  // One deadline for the whole exchange, not a fresh timeout per line.
  const int64_t deadline = NowNs() + static_cast<int64_t>(timeout.count()) * 1000000;
  std::string line;
  for (;;) {
    const int64_t left_ms = (deadline - NowNs()) / 1000000;
    if (left_ms <= 0 || !ReadLine(std::chrono::milliseconds(left_ms), &line)) {
      if (error->empty()) *error = "no result from peer (time-out or peer ended)";
      return false;
    }
    if (line == "end") return true;
    if (line.rfind("error ", 0) == 0) {
      *error = line.substr(6);
      return false;
    }
    if (line.rfind("samples ", 0) == 0) {
      if (samples == nullptr) continue;
      const char* cursor = line.c_str() + 8;
      const char* key_end = std::strchr(cursor, ' ');
      const std::string key = key_end != nullptr ? std::string(cursor, key_end) : std::string(cursor);
      std::vector<int64_t>& values = (*samples)[key];
      cursor = key_end;
      while (cursor != nullptr && *cursor != '\0') {
        char* next = nullptr;
        const long long value = std::strtoll(cursor, &next, 10);
        // No digits were consumed; going on would loop forever.
        if (next == cursor) break;
        values.push_back(value);
        cursor = next;
      }
      continue;
    }
    // A value line such as "calls 200"; lines without a blank are skipped.
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    (*results)[line.substr(0, blank)] = std::strtod(line.c_str() + blank + 1, nullptr);
  }
}

bool PeerProcess::WaitForExit(std::chrono::milliseconds timeout, int* exit_code) {
  // Nothing to wait for: exit_code keeps what the caller put there.
  if (pid_ <= 0) return true;
  int status = 0;
  // On time-out pid_ stays set, so the caller can wait again or call Kill.
  if (!WaitPidBounded(pid_, timeout, &status)) return false;
  *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Once reaped, the number may be reused by another process, which Kill must not hit.
  pid_ = -1;
  return true;
}

void PeerProcess::Kill() {
  if (pid_ > 0) kill(pid_, SIGKILL);
}

bool RunProgramAndReap(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::string> words = {path};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  // Retries when a signal interrupts the wait. The exit status is not examined, so true says only
  // that the program was started.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

}  // namespace bench
}  // namespace vexa
}  // namespace talvor
