// Reading /proc for CPU time and peak resident set.
#include "benchmarks/proc_stats.h"

#include <dirent.h>
#include <unistd.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace talvor {
namespace vexa {
namespace bench {

namespace {

// Calls `read_task` with the path of each thread's directory of `pid`;
// false when the process cannot be read.
template <typename ReadTask>
bool ForEachTask(pid_t pid, ReadTask read_task) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return false;
  while (const dirent* entry = readdir(dir)) {
    // Leaves out "." and ".."; the other names in a task directory are thread ids.
    if (entry->d_name[0] == '.') continue;
    read_task(tasks + "/" + entry->d_name);
  }
  closedir(dir);
  return true;
}

}  // namespace

int64_t ProcessCpuNs(pid_t pid) {
  int64_t total = 0;
  const bool ok = ForEachTask(pid, [&total](const std::string& task) {
    FILE* file = std::fopen((task + "/schedstat").c_str(), "r");
    // A thread may end between the directory listing and this open. It then adds nothing and the
    // sum goes on; -1 is kept for a process whose task directory cannot be opened.
    if (file == nullptr) return;
    unsigned long long run_ns = 0;
    if (std::fscanf(file, "%llu", &run_ns) == 1) total += static_cast<int64_t>(run_ns);
    std::fclose(file);
  });
  return ok ? total : -1;
}

int64_t ProcessContextSwitches(pid_t pid) {
  int64_t total = 0;
  const bool ok = ForEachTask(pid, [&total](const std::string& task) {
    FILE* file = std::fopen((task + "/status").c_str(), "r");
    if (file == nullptr) return;
    char line[256];
    while (std::fgets(line, sizeof(line), file) != nullptr) {
      long long value = 0;
      // The format must match from the start of the line, so the "nonvoluntary" line fails the
      // first pattern and is taken by the second. The loop reads on after a match because both
      // counters belong in the total.
      if (std::sscanf(line, "voluntary_ctxt_switches: %lld", &value) == 1 ||
          std::sscanf(line, "nonvoluntary_ctxt_switches: %lld", &value) == 1) {
        total += value;
      }
    }
    std::fclose(file);
  });
  return ok ? total : -1;
}

int64_t OwnCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  // Widened to 64 bits before multiplying: 2 s and 5 ns give 2000000005.
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t PeakResidentKb(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return -1;
  char line[256];
  // Stays -1 when the status has no VmHWM line, as for a kernel thread.
  int64_t kb = -1;
  while (std::fgets(line, sizeof(line), file) != nullptr) {
    long long value = 0;
    if (std::sscanf(line, "VmHWM: %lld kB", &value) == 1) {
      kb = value;
      break;
    }
  }
  std::fclose(file);
  return kb;
}

}  // namespace bench
}  // namespace vexa
}  // namespace talvor
