// Where a launched process's standard output and standard error go, and the
// read end of the pipe that collects them when the launcher is to read them.
#ifndef BASE_INTERNAL_PROCESS_VEXA_PROCESS_OUTPUT_H_
#define BASE_INTERNAL_PROCESS_VEXA_PROCESS_OUTPUT_H_

#include <cstddef>
#include <string>

namespace talvor {
namespace vexa {

// Both streams always go to the same place; standard input is inherited.
struct VexaProcessOutput {
  enum class Mode {
    kInherit,  // the launcher's own standard output and error
    kFile,     // file_path, created or emptied before the start
    kPipe,     // a pipe whose read end the launcher gets (VexaOutputPipe)
  };
  Mode mode = Mode::kInherit;
  std::string file_path;
};

// The read end of a process's output pipe. Reading ends once every writer
// has closed its end: the process and whatever it started and handed the
// pipe to. Destroying the object closes the read end; a process that writes
// after that gets a broken pipe.
class VexaOutputPipe {
 public:
  enum class ReadResult {
    kData,     // `*got` bytes (at least one) were stored
    kTimeout,  // nothing arrived within the time-out
    kEnd,      // no writer is left, or the pipe failed: nothing more comes
  };

  virtual ~VexaOutputPipe() = default;

  // Waits up to `timeout_ms` milliseconds (0: do not wait) for bytes and
  // stores at most `capacity` of them in `buffer`.
  [[nodiscard]] virtual ReadResult Read(char* buffer, size_t capacity, size_t* got,
                                        int timeout_ms) = 0;
};

}  // namespace vexa
}  // namespace talvor

#endif  // BASE_INTERNAL_PROCESS_VEXA_PROCESS_OUTPUT_H_
