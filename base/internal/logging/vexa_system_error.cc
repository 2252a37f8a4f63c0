// The platform-independent part of the system error texts.
#include "base/internal/logging/vexa_system_error.h"

namespace talvor {
namespace vexa {

std::string SystemErrorSuffix(int code) {
  return code == 0 ? std::string() : ": " + SystemErrorText(code);
}

}  // namespace vexa
}  // namespace talvor
