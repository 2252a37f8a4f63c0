// Encoding and decoding of the messages between parent and host.
#include "base/internal/protocol/vexa_ipc_messages.h"

#include <algorithm>
#include <cstring>

namespace talvor {
namespace vexa {

std::string RawDataChannelName(const std::string& id) {
  return id + kRawDataNameSuffix;
}

size_t ReceivedPayloadSize(const void* payload, int length) {
  if (payload == nullptr || length <= 0) return 0;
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
  return static_cast<int>(offsetof(VexaApiCallMessage, buffer) + copied);
}

void DecodeApiCall(const void* payload, int length, VexaApiCallMessage* message) {
  std::memset(message, 0, sizeof(*message));
  const size_t received = ReceivedPayloadSize(payload, length);
  if (received > 0) std::memcpy(message, payload, received);
  message->params[sizeof(message->params) - 1] = '\0';
}

void DecodeEventMessage(const void* payload, int length,
                        VexaEventMessage* message) {
  std::memset(message, 0, sizeof(*message));
  const size_t received = ReceivedPayloadSize(payload, length);
  if (received > 0) std::memcpy(message, payload, received);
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
  std::memcpy(header, block, sizeof(*header));
  return true;
}

int PlaneCountOfFrameType(uint32_t frame_type) {
  switch (frame_type) {
    case static_cast<uint32_t>(VexaVideoFrameType::kI420):
    case static_cast<uint32_t>(VexaVideoFrameType::kI422):
      return 3;
    case static_cast<uint32_t>(VexaVideoFrameType::kRgba):
    case static_cast<uint32_t>(VexaVideoFrameType::kBgra):
      return 1;
    default:
      return 0;
  }
}

VexaVideoFrameHeader EncodeVideoFrameHeader(const VexaVideoFrame& frame,
                                            const VexaVideoFrameBufferConfig& config) {
  VexaVideoFrameHeader header;
  std::memset(&header, 0, sizeof(header));
  header.frame_type = static_cast<uint32_t>(frame.type);
  header.picture[0] = frame.width;
  header.picture[1] = frame.height;
  for (int i = 0; i < 3; ++i) {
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
  return kVideoFrameHeaderSize + uint64_t{header.plane_length[0]} +
         header.plane_length[1] + header.plane_length[2];
}

}  // namespace vexa
}  // namespace talvor
