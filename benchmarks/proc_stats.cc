// Reading /proc for CPU time and peak resident set.
#include "benchmarks/proc_stats.h"

#include <unistd.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace vexa {
namespace bench {

int64_t ProcessCpuNs(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return -1;
  char text[1024];
  const size_t n = std::fread(text, 1, sizeof(text) - 1, file);
  std::fclose(file);
  text[n] = '\0';
  // The command name in parentheses may hold blanks; the fields after it are
  // plain. utime and stime are fields 14 and 15, the 12th and 13th after it.
  const char* rest = std::strrchr(text, ')');
  if (rest == nullptr) return -1;
  unsigned long long user = 0, system = 0;
  if (std::sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user,
                  &system) != 2) {
    return -1;
  }
  const long ticks = sysconf(_SC_CLK_TCK);
  return static_cast<int64_t>((user + system) * (1000000000ULL / static_cast<unsigned long long>(ticks)));
}

int64_t OwnCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t PeakResidentKb(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return -1;
  char line[256];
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
