// POSIX: standard streams have no text mode; nothing to change.
#include "base/internal/logging/standard_streams.h"

namespace talvor {
namespace vexa {

void UseBinaryStandardStreams() {}

}  // namespace vexa
}  // namespace talvor
