// System error texts on Windows: GetLastError and FormatMessage.
#include "base/internal/logging/vexa_system_error.h"

#include <windows.h>

namespace talvor {
namespace vexa {

int LastSystemError() { return static_cast<int>(GetLastError()); }

std::string SystemErrorText(int code) {
  char buffer[512] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(code), 0, buffer, sizeof(buffer), nullptr);
  // The system ends its texts with a line break.
  while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r' ||
                        buffer[length - 1] == ' ')) {
    --length;
  }
  if (length == 0) return "error " + std::to_string(code);
  return std::string(buffer, length) + " (" + std::to_string(code) + ")";
}

}  // namespace vexa
}  // namespace talvor
