// System error texts on POSIX systems: errno and strerror.
#include "base/internal/logging/vexa_system_error.h"

#include <cerrno>
#include <cstring>

namespace talvor {
namespace vexa {

int LastSystemError() { return errno; }

std::string SystemErrorText(int code) {
  char buffer[256] = {};
  // The GNU strerror_r returns the text, which may or may not be `buffer`.
  const char* text = strerror_r(code, buffer, sizeof(buffer));
  if (text == nullptr || text[0] == '\0') return "error " + std::to_string(code);
  return text;
}

}  // namespace vexa
}  // namespace talvor
