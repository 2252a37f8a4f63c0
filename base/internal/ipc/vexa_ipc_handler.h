// The handler interface the receive loops of the message endpoint and the
// raw-data receiver deliver to.
#ifndef BASE_INTERNAL_IPC_VEXA_IPC_HANDLER_H_
#define BASE_INTERNAL_IPC_VEXA_IPC_HANDLER_H_

#include <cstdint>

namespace talvor {
namespace vexa {

// Receives what a receive loop takes from its channel, on the loop's thread.
//
// `data` is valid only during the call. `length` is the length the sender
// stated, which may exceed what travelled or be negative: the handler reads at
// most min(max(length, 0), room) bytes from `data`, where room is 2048 for a
// VexaIpc message and 6145000 for a VexaIpcReceiver block. Bytes past what
// actually arrived read as zero, never as bytes of an earlier message.
class VexaIpcHandler {
 public:
  virtual ~VexaIpcHandler() = default;
  virtual void OnMessageReceived(uint32_t cmd, const char* data, int32_t length) = 0;
};

}  // namespace vexa
}  // namespace talvor

#endif  // BASE_INTERNAL_IPC_VEXA_IPC_HANDLER_H_
