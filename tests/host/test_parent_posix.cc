// System-specific parts of the host tests' parent side, for POSIX: segment
// names live in /dev/shm until unlinked; orphans can be adopted.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <thread>

#include "tests/host/test_parent.h"

namespace talvor {
namespace vexa {
namespace test {

std::vector<std::string> LeftoverSegments(const std::string& id) {
  std::vector<std::string> names;
  DIR* dir = opendir("/dev/shm");
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == id || name == talvor::vexa::RawDataChannelName(id)) names.push_back(name);
  }
  closedir(dir);
  return names;
}

void RemoveSegments(const std::string& id) {
  shm_unlink(("/" + id).c_str());
  shm_unlink(("/" + talvor::vexa::RawDataChannelName(id)).c_str());
}

int HoldSegment(const std::string& name) { return shm_open(("/" + name).c_str(), O_RDWR, 0); }

bool ShrinkHeldSegment(int held, int64_t size) {
  if (held < 0) return false;
  const bool shrunk = ftruncate(held, static_cast<off_t>(size)) == 0;
  close(held);
  return shrunk;
}

bool AdoptOrphans() { return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }

std::optional<int> WaitForChildExit(int64_t pid,
                                    std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  do {
    int status = 0;
    // ECHILD until an orphan has been handed over to this process.
    if (waitpid(static_cast<pid_t>(pid), &status, WNOHANG) ==
        static_cast<pid_t>(pid)) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

}  // namespace test
}  // namespace vexa
}  // namespace talvor
