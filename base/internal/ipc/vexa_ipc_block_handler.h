// The handler interface the raw-data receiver hands each block to in place.
#ifndef BASE_INTERNAL_IPC_VEXA_IPC_BLOCK_HANDLER_H_
#define BASE_INTERNAL_IPC_VEXA_IPC_BLOCK_HANDLER_H_

#include <cstdint>

namespace talvor {
namespace vexa {

// Receives each raw-data block where it lies in the channel's slot, on the
// receive loop's thread: `data` holds the `length` bytes of the block (no
// more) and is valid only during the call; the slot stays held, so the
// sender waits, until the call returns. For consumers that convert, encode
// or sample a block in one pass instead of copying it first.
class VexaIpcBlockHandler {
 public:
  virtual ~VexaIpcBlockHandler() = default;
  virtual void OnBlockReceived(const char* data, int32_t length) = 0;
};

}  // namespace vexa
}  // namespace talvor

#endif  // BASE_INTERNAL_IPC_VEXA_IPC_BLOCK_HANDLER_H_
