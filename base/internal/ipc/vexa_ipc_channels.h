// The two slot-channel layouts of the protocol: the message segment and the
// raw-data segment, with their sizes checked.
#ifndef BASE_INTERNAL_IPC_VEXA_IPC_CHANNELS_H_
#define BASE_INTERNAL_IPC_VEXA_IPC_CHANNELS_H_

#include "base/internal/ipc/shm_ipc.h"
#include "base/internal/protocol/vexa_ipc_messages.h"

namespace talvor {
namespace vexa {

// The message segment: two channels of kMessageSlotCount slots of
// kMessageSlotSize bytes (the message layout is in the protocol header).
using VexaMessageChannels = shm_ipc<kMessageSlotCount, kMessageSlotSize>;
// The raw-data segment: one channel with one kRawDataSlotSize-byte slot.
using VexaRawDataChannel = shm_ipc<1, kRawDataSlotSize>;

static_assert(VexaMessageChannels::kSlotBytes == 2088, "message slot layout");
static_assert(VexaMessageChannels::kChannelBytes == 20928, "message channel layout");
static_assert(VexaMessageChannels::segment_bytes(2) == 62800, "message segment size");
static_assert(VexaMessageChannels::channel_start(0) == 16, "message channel 0");
static_assert(VexaMessageChannels::channel_start(1) == 20944, "message channel 1");
static_assert(VexaRawDataChannel::kSlotBytes == 32 + 6145000, "raw-data slot layout");
static_assert(VexaRawDataChannel::kChannelBytes == 6145080, "raw-data channel layout");
static_assert(VexaRawDataChannel::segment_bytes(1) == 12290176, "raw-data segment size");

}  // namespace vexa
}  // namespace talvor

#endif  // BASE_INTERNAL_IPC_VEXA_IPC_CHANNELS_H_
