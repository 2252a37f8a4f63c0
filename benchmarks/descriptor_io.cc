// Whole reads and writes on a file descriptor.
#include "benchmarks/descriptor_io.h"

#include <unistd.h>

#include <cerrno>

namespace talvor {
namespace vexa {
namespace bench {

// An interrupted write moved nothing, so it is repeated with the same pointer and count. A size of
// zero returns true without touching the descriptor.
bool WriteAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A read of 0 means the other end closed. That gives false even when part of the data has already
// been stored in the buffer.
bool ReadAll(int fd, void* data, size_t size) {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = read(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteVectorAll(int fd, iovec* parts, int count) {
  while (count > 0) {
    ssize_t n = writev(fd, parts, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // With parts of 10 and 20 bytes and 14 written, the first is dropped and the second moves on
    // by 4, leaving 16.
    while (count > 0 && static_cast<size_t>(n) >= parts->iov_len) {
      n -= static_cast<ssize_t>(parts->iov_len);
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + n;
      parts->iov_len -= static_cast<size_t>(n);
    }
  }
  return true;
}

}  // namespace bench
}  // namespace vexa
}  // namespace talvor
