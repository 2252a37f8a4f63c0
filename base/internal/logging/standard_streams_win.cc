// Windows: stdout and stderr switched from the C runtime's text mode to
// binary mode, so that "\n" is written as it is.
#include "base/internal/logging/standard_streams.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <initializer_list>

namespace talvor {
namespace vexa {

void UseBinaryStandardStreams() {
  // A stream with no handle behind it (a program started without a console
  // or redirection) has no descriptor; _setmode then fails harmlessly.
  for (std::FILE* stream : {stdout, stderr}) {
    std::fflush(stream);
    const int descriptor = _fileno(stream);
    if (descriptor >= 0) _setmode(descriptor, _O_BINARY);
  }
}

}  // namespace vexa
}  // namespace talvor
