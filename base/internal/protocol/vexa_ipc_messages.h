// The protocol between the parent and the host: the sizes and names of the
// two shared-memory channels, the command codes, the API call and event
// payloads of the message channel, and the frame message of the raw-data
// channel. These layouts are wire formats shared by both processes; every
// wire constant is written here once.
#ifndef BASE_INTERNAL_PROTOCOL_VEXA_IPC_MESSAGES_H_
#define BASE_INTERNAL_PROTOCOL_VEXA_IPC_MESSAGES_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "talvor_rtc_wrapper/vexa_video_frame_types.h"

namespace talvor {
namespace vexa {

// The message channel: ten slots in each direction, each holding one message
// of an 8-byte header (`cmd` unsigned 32-bit, `len` signed 32-bit,
// little-endian) and at most kMaxPayloadSize payload bytes.
inline constexpr int kMessageSlotCount = 10;
inline constexpr int kMessageHeaderSize = 8;
// At most this many payload bytes of a message travel; a longer payload
// arrives cut while its stated length keeps the sender's value.
inline constexpr int kMaxPayloadSize = 2048;
inline constexpr int kMessageSlotSize = kMessageHeaderSize + kMaxPayloadSize;
static_assert(kMessageSlotSize == 2056, "wire format");

// Capacity of the raw-data channel's single slot: a longer frame message
// arrives cut to this size.
inline constexpr int kRawDataSlotSize = 6145000;

// The raw-data segment of a host is named after its message segment "<id>"
// with this suffix.
inline constexpr char kRawDataNameSuffix[] = "rdipc";
[[nodiscard]] std::string RawDataChannelName(const std::string& id);

// The code heading every message on the message channel. 0 never travels on
// that channel: the raw-data receiver hands it to its handler with each block.
enum VexaIpcCommand : uint32_t {
  kCommandRawDataBlock = 0,
  kCommandConnectSuccess = 1,           // host to parent, no payload
  kCommandConnectFailure = 2,           // host to parent, no payload
  kCommandEngineCall = 3,               // parent to host, VexaApiCallMessage
  kCommandEngineCallWithBuffer = 4,     // parent to host, with buffer
  kCommandEngineEvent = 5,              // host to parent, VexaEventMessage
  kCommandEngineEventWithBuffer = 6,    // host to parent, with buffer
  kCommandChannelCall = 7,              // parent to host
  kCommandChannelCallWithBuffer = 8,    // parent to host, with buffer
  kCommandChannelEvent = 9,             // host to parent
  kCommandChannelEventWithBuffer = 10,  // host to parent, with buffer
  kCommandDeviceCallPrimary = 11,       // parent to host
  kCommandDeviceCallSecondary = 12,     // parent to host
  kCommandRawDataCall = 13,             // parent to host
};

// The API engine identifier that ends the host when sent as kCommandEngineCall.
inline constexpr uint32_t kApiIdentifierRelease = 1;

// Result area handed to every engine call.
inline constexpr size_t kApiResultSize = 2048;

// Payload of an API call (parent to host). Numbers in the machine's byte
// order (little-endian).
struct VexaApiCallMessage {
  static constexpr size_t kParamsSize = 1024;
  static constexpr size_t kBufferSize = 1020;

  uint32_t identifier;        // API identifier of the addressed object
  char params[kParamsSize];   // zero-terminated within the field
  char buffer[kBufferSize];   // codes 4 and 8 only; no count travels
};
static_assert(offsetof(VexaApiCallMessage, identifier) == 0, "wire format");
static_assert(offsetof(VexaApiCallMessage, params) == 4, "wire format");
static_assert(offsetof(VexaApiCallMessage, buffer) == 1028, "wire format");
static_assert(sizeof(VexaApiCallMessage) == kMaxPayloadSize, "wire format");

// Payload of an event (host to parent). Only its first kMaxPayloadSize bytes
// travel: the tail of `buffer` and `length` never reach the parent.
struct VexaEventMessage {
  static constexpr size_t kEventSize = 128;
  static constexpr size_t kDataSize = 1024;
  static constexpr size_t kBufferSize = 1024;

  char event[kEventSize];   // zero-padded; no terminator at 128 characters
  char data[kDataSize];     // same rule
  char buffer[kBufferSize]; // zero for codes 5 and 9
  uint32_t length;          // buffer length as the engine gave it
};
static_assert(offsetof(VexaEventMessage, event) == 0, "wire format");
static_assert(offsetof(VexaEventMessage, data) == 128, "wire format");
static_assert(offsetof(VexaEventMessage, buffer) == 1152, "wire format");
static_assert(offsetof(VexaEventMessage, length) == 2176, "wire format");
static_assert(sizeof(VexaEventMessage) == 2180, "wire format");

// Number of event-message bytes that reach the parent.
inline constexpr size_t kEventBytesDelivered = kMaxPayloadSize;
// Of the buffer field, this many bytes reach the parent.
inline constexpr size_t kEventBufferBytesDelivered =
    kEventBytesDelivered - offsetof(VexaEventMessage, buffer);
static_assert(kEventBufferBytesDelivered == 896, "wire format");

// Header of a frame message on the raw-data channel; the plane section
// follows it. The message length is always the header plus the three plane
// lengths, whatever the frame type.
struct VexaVideoFrameHeader {
  static constexpr size_t kConfigSize = 520;

  uint32_t frame_type;
  int32_t picture[5];            // the engine's picture values, unchanged
  uint32_t plane_length[3];
  int32_t attribute1;
  int64_t attribute2;
  int32_t attribute3;
  unsigned char config[kConfigSize];  // the buffer configuration, byte for byte
  uint32_t reserved;                  // always zero
};
static_assert(offsetof(VexaVideoFrameHeader, frame_type) == 0, "wire format");
static_assert(offsetof(VexaVideoFrameHeader, picture) == 4, "wire format");
static_assert(offsetof(VexaVideoFrameHeader, plane_length) == 24, "wire format");
static_assert(offsetof(VexaVideoFrameHeader, attribute1) == 36, "wire format");
static_assert(offsetof(VexaVideoFrameHeader, attribute2) == 40, "wire format");
static_assert(offsetof(VexaVideoFrameHeader, attribute3) == 48, "wire format");
static_assert(offsetof(VexaVideoFrameHeader, config) == 52, "wire format");
static_assert(offsetof(VexaVideoFrameHeader, reserved) == 572, "wire format");
static_assert(sizeof(VexaVideoFrameHeader) == 576, "wire format");

inline constexpr size_t kVideoFrameHeaderSize = sizeof(VexaVideoFrameHeader);

static_assert(sizeof(VexaVideoFrameBufferConfig) == VexaVideoFrameHeader::kConfigSize,
              "the configuration travels byte for byte in the frame header");

// The header of the frame message for `frame`: its type, picture values,
// plane lengths and attributes, and the configuration byte for byte; the
// reserved bytes are zero.
[[nodiscard]] VexaVideoFrameHeader EncodeVideoFrameHeader(
    const VexaVideoFrame& frame, const VexaVideoFrameBufferConfig& config);

// Number of payload bytes that arrived of a message whose header states
// `length`: none for a negative length or a null payload, at most
// kMaxPayloadSize.
[[nodiscard]] size_t ReceivedPayloadSize(const void* payload, int length);

// Builds an API call in `message` (zero-filled first) and returns the payload
// length to send: 1028 without a buffer, 1028 plus the buffer bytes with one.
// `params` may be null (empty text) and is cut so that it stays
// zero-terminated; the buffer is cut to its field.
[[nodiscard]] int EncodeApiCall(uint32_t identifier, const char* params,
                                const void* buffer, size_t buffer_length,
                                VexaApiCallMessage* message);

// Reads a received API call into `message`. The bytes that did not arrive
// read as zero, and the parameter text is always zero-terminated within its
// field, even when the sender filled the field without a terminator.
void DecodeApiCall(const void* payload, int length, VexaApiCallMessage* message);

// Reads a received event message into `message`; bytes that did not arrive
// read as zero (the buffer tail and the length field never arrive).
void DecodeEventMessage(const void* payload, int length,
                        VexaEventMessage* message);

// Codes 5, 6, 9 and 10: the host's events.
[[nodiscard]] bool IsEventCommand(uint32_t cmd);
// Codes 6 and 10: events whose buffer field travels.
[[nodiscard]] bool EventCommandCarriesBuffer(uint32_t cmd);

// Builds an event in `message` (zero-filled first). `event` and `data` fill
// their fields up to their terminator and at most the field's width (then
// without terminator); null leaves a field empty. A buffer is cut to its
// field, and `length` is kept as the engine gave it. Send all of
// sizeof(VexaEventMessage): the channel keeps the first kMaxPayloadSize bytes.
void EncodeEventMessage(const char* event, const char* data, const void* buffer,
                        unsigned int length, VexaEventMessage* message);

// An event as the parent reads it.
struct ReceivedEvent {
  std::string name;
  std::string data;
  // The bytes of the buffer field that arrived (at most
  // kEventBufferBytesDelivered), for codes 6 and 10 only; empty otherwise.
  // Points into the message the event was decoded from.
  const uint8_t* buffer = nullptr;
  size_t buffer_size = 0;
};

// Reads an event of code `cmd` received with stated `length`: decodes the
// payload into `*message` (see DecodeEventMessage) and returns its texts and
// a view of its buffer bytes that arrived inside `*message`.
[[nodiscard]] ReceivedEvent DecodeEvent(uint32_t cmd, const void* payload, int length,
                                        VexaEventMessage* message);

// A text field that may fill its whole width without a terminator.
[[nodiscard]] std::string FieldText(const char* field, size_t width);

// Reads the header at the start of a raw-data block of `size` bytes. False
// when the block is shorter than a header.
[[nodiscard]] bool DecodeVideoFrameHeader(const void* block, size_t size,
                                          VexaVideoFrameHeader* header);

// Full length of the frame message a header describes: the header plus the
// three plane lengths (may exceed what the raw-data channel carries).
[[nodiscard]] uint64_t VideoFrameMessageLength(const VexaVideoFrameHeader& header);

}  // namespace vexa
}  // namespace talvor

#endif  // BASE_INTERNAL_PROTOCOL_VEXA_IPC_MESSAGES_H_
