// POSIX: standard streams have no text mode; nothing to change.
#include "parent/vexa_share/standard_streams.h"

namespace talvor {
namespace vexa {
namespace parent {

void UseBinaryStandardStreams() {}

}  // namespace parent
}  // namespace vexa
}  // namespace talvor
