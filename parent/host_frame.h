// A frame as the parent receives it from the host's raw-data channel. The
// frame message and its checked decoding live in the protocol; the parent
// library hands them out under these names.
#ifndef PARENT_HOST_FRAME_H_
#define PARENT_HOST_FRAME_H_

#include "base/internal/protocol/vexa_frame_message.h"

namespace talvor {
namespace vexa {
namespace parent {

using ::talvor::vexa::DecodeHostFrame;
using ::talvor::vexa::HostFrame;

}  // namespace parent
}  // namespace vexa
}  // namespace talvor

#endif  // PARENT_HOST_FRAME_H_
