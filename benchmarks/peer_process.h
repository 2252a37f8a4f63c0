// Peer processes of the benchmark program: the program relaunched in a named
// role to play the other side of a cross-process measurement, and the line
// channel on which a role hands its figures back.
//
// A role is a child role of the program's one role table
// (tests/support/child_role.h), started as "<self> --vexa-child=<role>
// args...". Its standard
// output is /dev/null (a host it launches inherits it, so the host's log lines
// cost what they cost but do not reach the table); standard error is shared.
// Descriptor 3 carries result lines back; descriptors 4 and 5 carry whatever
// the measurement hands over (a socket, pipe ends).
#ifndef BENCHMARKS_PEER_PROCESS_H_
#define BENCHMARKS_PEER_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/child_role.h"

namespace talvor {
namespace vexa {
namespace bench {

inline constexpr int kResultFd = 3;
inline constexpr int kPeerFdA = 4;
inline constexpr int kPeerFdB = 5;

// A peer role: a child role of the benchmark program.
#define VEXA_BENCH_PEER_ROLE(name) VEXA_CHILD_ROLE(name)

// Figures a role reports: "key value" lines, ended by "end".
using ResultMap = std::map<std::string, double>;
// Raw samples a role reports ("samples key v1 v2 ..."), so that blocks
// measured in several runs give percentiles over all their samples.
using SampleMap = std::map<std::string, std::vector<int64_t>>;

// Written by a role, to descriptor 3.
class ResultWriter {
 public:
  static void Line(const std::string& text);
  static void Value(const std::string& key, double value);
  static void Samples(const std::string& key, const std::vector<int64_t>& values);
  static void End() { Line("end"); }
};

// One running peer. Every wait is bounded; the destructor kills and reaps a
// peer that is still running.
class PeerProcess {
 public:
  PeerProcess() = default;
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Starts this program in `role`. `fd_a` and `fd_b` (if not -1) become the
  // peer's descriptors 4 and 5; the caller keeps its own copies.
  [[nodiscard]] bool Start(const std::string& role, const std::vector<std::string>& args,
                           int fd_a = -1, int fd_b = -1);

  // The next result line, waiting at most `timeout`. False on time-out or
  // when the peer closed its result channel.
  [[nodiscard]] bool ReadLine(std::chrono::milliseconds timeout, std::string* line);
  // Reads "key value" lines until "end". False on time-out, end of channel,
  // or a line "error <words>" (kept in `error`).
  [[nodiscard]] bool ReadResults(std::chrono::milliseconds timeout, ResultMap* results,
                                 std::string* error, SampleMap* samples = nullptr);

  // Waits for the end and reaps. False when still running after `timeout`.
  [[nodiscard]] bool WaitForExit(std::chrono::milliseconds timeout, int* exit_code);
  void Kill();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int result_fd_ = -1;
  std::string pending_;
};

// Runs `path` with `args` and reaps it; false if it could not be started.
[[nodiscard]] bool RunProgramAndReap(const std::string& path, const std::vector<std::string>& args);

// Descriptor duplicated to 10 or above with close-on-exec set, so that a
// spawn's dup2 onto 4 or 5 never meets its own source; the old one is closed.
int MoveFdHigh(int fd);

}  // namespace bench
}  // namespace vexa
}  // namespace talvor

#endif  // BENCHMARKS_PEER_PROCESS_H_
