// POSIX: shared-memory names are the entries of /dev/shm, and signal 0 tells
// whether a process id is in use.
#include <dirent.h>
#include <signal.h>
#include <sys/types.h>

#include <cerrno>

#include "parent/stale_names.h"

namespace talvor {
namespace vexa {
namespace parent {

std::vector<std::string> ListSegmentNames() {
  std::vector<std::string> names;
  DIR* dir = opendir("/dev/shm");
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
  closedir(dir);
  return names;
}

// Only "no such process" proves the end: a process of another user answers
// EPERM, and a zombie still answers, so both keep their names.
bool ProcessIsGone(int32_t pid) {
  return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace parent
}  // namespace vexa
}  // namespace talvor
