// The process-wide JSON parameter mode of the engine library's API calls.
//
//   UseJsonObject(): a parameter text is a JSON object of named values;
//                    an array is rejected.
//   UseJsonArray():  a parameter text is a JSON array of the same values in
//                    the order each identifier documents (vexa_api_types.h);
//                    an object is rejected.
//   neither:         the mode is "none" and either shape is accepted.
// The mode applies to every engine in the process, from the next call on.
#ifndef ENGINE_INCLUDE_TALVOR_RTC_WRAPPER_VEXA_JSON_MODE_H_
#define ENGINE_INCLUDE_TALVOR_RTC_WRAPPER_VEXA_JSON_MODE_H_

void UseJsonObject();
void UseJsonArray();

namespace talvor {
namespace vexa {
namespace rtc {

enum class JsonParameterMode { kNone, kObject, kArray };

JsonParameterMode GetJsonParameterMode();
// Sets the mode directly; kNone returns to the state before either Use call.
void SetJsonParameterMode(JsonParameterMode mode);
// "none", "object" or "array".
const char* JsonParameterModeName(JsonParameterMode mode);

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

#endif  // ENGINE_INCLUDE_TALVOR_RTC_WRAPPER_VEXA_JSON_MODE_H_
