// The message channel's decoders on arbitrary payloads: the stated length
// (first 4 bytes, any value) and the bytes that arrived (the rest).
#include <cstdint>
#include <cstring>
#include <cstdlib>

#include "base/internal/protocol/vexa_ipc_messages.h"

using namespace talvor::vexa;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  int32_t stated = 0;
  std::memcpy(&stated, data, 4);
  const uint8_t* payload = data + 4;
  const size_t arrived = size - 4;
  // The receive loop hands over a slot-sized buffer; the length it states
  // may exceed what arrived, so the bytes past it are zero as in the loop.
  static uint8_t buffer[kMaxPayloadSize];
  std::memset(buffer, 0, sizeof(buffer));
  std::memcpy(buffer, payload, arrived < sizeof(buffer) ? arrived : sizeof(buffer));

  const size_t received = ReceivedPayloadSize(buffer, stated);
  if (received > static_cast<size_t>(kMaxPayloadSize)) std::abort();

  VexaApiCallMessage call;
  DecodeApiCall(buffer, stated, &call);
  if (call.params[sizeof(call.params) - 1] != '\0') std::abort();
  VexaApiCallMessage again;
  const int length = EncodeApiCall(call.identifier, call.params, call.buffer,
                                   sizeof(call.buffer), &again);
  if (length < 0 || static_cast<size_t>(length) > sizeof(again)) std::abort();

  VexaEventMessage event;
  DecodeEventMessage(buffer, stated, &event);
  const std::string name = FieldText(event.event, sizeof(event.event));
  const std::string text = FieldText(event.data, sizeof(event.data));
  if (name.size() > sizeof(event.event) || text.size() > sizeof(event.data)) std::abort();

  VexaVideoFrameHeader header;
  if (DecodeVideoFrameHeader(payload, arrived, &header)) {
    (void)VideoFrameMessageLength(header);
  }
  return 0;
}
