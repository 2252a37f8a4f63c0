// The event handler interface that users of the engine library implement.
#ifndef ENGINE_INCLUDE_TALVOR_RTC_WRAPPER_VEXA_EVENT_HANDLER_H_
#define ENGINE_INCLUDE_TALVOR_RTC_WRAPPER_VEXA_EVENT_HANDLER_H_

namespace talvor {
namespace vexa {

// Receives the events of an engine or its channel. Both operations are called
// on the engine's event thread, one event at a time; the texts and the buffer
// are valid only during the call. The engine does not own its handler.
class VexaEventHandler {
 public:
  virtual ~VexaEventHandler() = default;
  // An event with a buffer; `buffer` may be null and `length` may be 0.
  virtual void OnEvent(const char* event, const char* data, const void* buffer,
                       unsigned int length) = 0;
  virtual void OnEvent(const char* event, const char* data) = 0;
};

}  // namespace vexa
}  // namespace talvor

#endif  // ENGINE_INCLUDE_TALVOR_RTC_WRAPPER_VEXA_EVENT_HANDLER_H_
