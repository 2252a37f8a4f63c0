// Whole reads and writes on a file descriptor (a socket or a pipe), for the
// benchmarks' descriptor transports.
#ifndef BENCHMARKS_DESCRIPTOR_IO_H_
#define BENCHMARKS_DESCRIPTOR_IO_H_

#include <sys/uio.h>

#include <cstddef>

namespace talvor {
namespace vexa {
namespace bench {

// Each call goes on after a short transfer or an interrupted call until all
// bytes moved; false on an error or the other end's close.
bool WriteAll(int fd, const void* data, size_t size);
bool ReadAll(int fd, void* data, size_t size);
// Writes the `count` parts in order; advances `parts` over what was written.
bool WriteVectorAll(int fd, iovec* parts, int count);

}  // namespace bench
}  // namespace vexa
}  // namespace talvor

#endif  // BENCHMARKS_DESCRIPTOR_IO_H_
