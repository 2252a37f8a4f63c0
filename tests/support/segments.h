// Shared-memory names in tests: whether one exists, and removing leftovers
// before a test uses a name. Header-only: the users link the IPC library.
#ifndef TESTS_SUPPORT_SEGMENTS_H_
#define TESTS_SUPPORT_SEGMENTS_H_

#include <memory>
#include <string>

#include "base/internal/ipc/native_shm_interface.h"

namespace talvor {
namespace vexa {
namespace test {

// True when a segment of that name can be opened.
inline bool SegmentExists(const std::string& name) {
  std::unique_ptr<native_shm_interface> segment(make_native_shm());
  if (segment->open(name) != 0) return false;
  (void)segment->close();
  return true;
}

// Gives the name up if it exists (POSIX; on Windows a name lives only while
// some process holds the segment, and this does nothing).
inline void RemoveSegment(const std::string& name) {
  std::unique_ptr<native_shm_interface> segment(make_native_shm());
  (void)segment->remove(name);
}

}  // namespace test
}  // namespace vexa
}  // namespace talvor

#endif  // TESTS_SUPPORT_SEGMENTS_H_
