// Encoding and decoding of the messages between parent and host.
#include "base/internal/protocol/vexa_ipc_messages.h"

#include <algorithm>
#include <cstring>

namespace talvor {
namespace vexa {

namespace {

// Copies a text into a fixed field: its characters up to the terminator, at
// most the field's width (then without terminator). A null text stays empty.
void CopyTextField(char* field, size_t width, const char* text) {
  if (text == nullptr) return;
  // The caller has already zeroed the field, and that zero is the terminator of a shorter text. In
  // the 128-byte event field, 127 characters keep a terminator and 128 or more leave none.
  std::memcpy(field, text, strnlen(text, width));
}

}  // namespace

std::string RawDataChannelName(const std::string& id) {
  return id + kRawDataNameSuffix;
}

size_t ReceivedPayloadSize(const void* payload, int length) {
  if (payload == nullptr || length <= 0) return 0;
  // The cap matters for events: all 2180 bytes are stated as the length, but only 2048 count as
  // received.
  return std::min(static_cast<size_t>(length),
                  static_cast<size_t>(kMaxPayloadSize));
}

int EncodeApiCall(uint32_t identifier, const char* params, const void* buffer,
                  size_t buffer_length, VexaApiCallMessage* message) {
  std::memset(message, 0, sizeof(*message));
  message->identifier = identifier;
  if (params != nullptr) {
    // Leaves at least the last byte of the field zero: the text stays
    // terminated.
    std::memcpy(message->params, params,
                strnlen(params, sizeof(message->params) - 1));
  }
  size_t copied = 0;
  if (buffer != nullptr) {
    copied = std::min(buffer_length, sizeof(message->buffer));
    std::memcpy(message->buffer, buffer, copied);
  }
  // The length is the only trace of the buffer's size: 100 buffer bytes give 1128, and 1020 or
  // more give 2048, exactly the payload limit.
  return static_cast<int>(offsetof(VexaApiCallMessage, buffer) + copied);
}

void DecodeApiCall(const void* payload, int length, VexaApiCallMessage* message) {
  std::memset(message, 0, sizeof(*message));
  const size_t received = ReceivedPayloadSize(payload, length);
  if (received > 0) std::memcpy(message, payload, received);
  // Runs after the copy because the received bytes may have overwritten the zero. A params field
  // filled to all 1024 characters loses its last one.
  message->params[sizeof(message->params) - 1] = '\0';
}

void DecodeEventMessage(const void* payload, int length,
                        VexaEventMessage* message) {
  std::memset(message, 0, sizeof(*message));
  const size_t received = ReceivedPayloadSize(payload, length);
  // At most 2048 bytes are copied into the 2180-byte struct, so the last 128 bytes of the buffer
  // field and the length keep their zeros.
  if (received > 0) std::memcpy(message, payload, received);
}

bool IsEventCommand(uint32_t cmd) {
  return cmd == kCommandEngineEvent || cmd == kCommandEngineEventWithBuffer ||
         cmd == kCommandChannelEvent || cmd == kCommandChannelEventWithBuffer;
}

bool EventCommandCarriesBuffer(uint32_t cmd) {
  return cmd == kCommandEngineEventWithBuffer || cmd == kCommandChannelEventWithBuffer;
}

void EncodeEventMessage(const char* event, const char* data, const void* buffer,
                        unsigned int length, VexaEventMessage* message) {
  std::memset(message, 0, sizeof(*message));
  CopyTextField(message->event, sizeof(message->event), event);
  CopyTextField(message->data, sizeof(message->data), data);
  if (buffer != nullptr && length != 0) {
    std::memcpy(message->buffer, buffer,
                std::min<size_t>(length, sizeof(message->buffer)));
    // Not reduced to what was copied: for 3000 bytes the field holds the first 1024 and this still
    // says 3000.
    message->length = length;
  }
}

ReceivedEvent DecodeEvent(uint32_t cmd, const void* payload, int length,
                          VexaEventMessage* message) {
  DecodeEventMessage(payload, length, message);
  ReceivedEvent event;
  event.name = FieldText(message->event, sizeof(message->event));
  event.data = FieldText(message->data, sizeof(message->data));
  if (EventCommandCarriesBuffer(cmd)) {
    const size_t received = ReceivedPayloadSize(payload, length);
    const size_t buffer_offset = offsetof(VexaEventMessage, buffer);
    // Points into the caller's message, not the payload, so the view holds only until that message
    // is reused or destroyed.
    event.buffer = reinterpret_cast<const uint8_t*>(message->buffer);
    // The size follows from the bytes received, since the length field reads as zero here. A full
    // payload gives 2048 - 1152 = 896, counting any zero padding after a shorter buffer. The
    // comparison keeps the unsigned subtraction from wrapping when the payload ends before the
    // buffer field.
    event.buffer_size = received > buffer_offset ? received - buffer_offset : 0;
  }
  return event;
}

std::string FieldText(const char* field, size_t width) {
  const void* end = std::memchr(field, '\0', width);
  return std::string(field, end == nullptr
                                ? width
                                : static_cast<size_t>(
                                      static_cast<const char*>(end) - field));
}

bool DecodeVideoFrameHeader(const void* block, size_t size,
                            VexaVideoFrameHeader* header) {
  if (block == nullptr || size < sizeof(*header)) return false;
  // Copying puts no alignment demand on the block. The field values are taken unchecked;
  // DecodeHostFrame tests them before it uses them.
  std::memcpy(header, block, sizeof(*header));
  return true;
}

VexaVideoFrameHeader EncodeVideoFrameHeader(const VexaVideoFrame& frame,
                                            const VexaVideoFrameBufferConfig& config) {
  VexaVideoFrameHeader header;
  // Also sets the reserved word to zero; DecodeHostFrame refuses a frame where it is not.
  std::memset(&header, 0, sizeof(header));
  header.frame_type = static_cast<uint32_t>(frame.type);
  header.picture[0] = frame.width;
  header.picture[1] = frame.height;
  for (int i = 0; i < 3; ++i) {
    // Strides follow width and height, so plane i has its stride at index 2 + i, where
    // PictureFitsPlanes reads it.
    header.picture[2 + i] = frame.strides[i];
    header.plane_length[i] = frame.plane_lengths[i];
  }
  header.attribute1 = static_cast<int32_t>(frame.frame_number);
  header.attribute2 = frame.capture_time_ns;
  header.attribute3 = frame.rotation;
  std::memcpy(header.config, &config, sizeof(header.config));
  return header;
}

uint64_t VideoFrameMessageLength(const VexaVideoFrameHeader& header) {
  // Widening the first length makes the whole sum 64-bit, so three lengths near 2^32 cannot wrap.
  // Planes of 307200, 76800 and 76800 bytes give 576 + 460800 = 461376.
  return kVideoFrameHeaderSize + uint64_t{header.plane_length[0]} +
         header.plane_length[1] + header.plane_length[2];
}

}  // namespace vexa
}  // namespace talvor
