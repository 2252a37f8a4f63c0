// Reading an API call's parameter text: JSON in the object, array or none
// mode, with typed and range-checked values.
#ifndef ENGINE_API_PARAMS_H_
#define ENGINE_API_PARAMS_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "talvor_rtc_wrapper/vexa_json_mode.h"

namespace talvor {
namespace vexa {
namespace rtc {

// The named values of one parameter text. In array mode the values are named
// by their position; a null value counts as absent. Each getter leaves its
// output unchanged when the value is absent, and returns false with a message
// when the value has the wrong type or is out of range.
class ApiParams {
 public:
  // Longer parameter texts are rejected outright.
  static constexpr std::size_t kMaxTextBytes = 64 * 1024;

  // The empty text gives no values. Returns false with a message for a text
  // that is not JSON, or whose shape does not fit the mode, or an array with
  // more values than `order` names.
  [[nodiscard]] bool Parse(const char* text, JsonParameterMode mode,
                           std::initializer_list<const char*> order, std::string* error);

  bool Has(const char* key) const;
  [[nodiscard]] bool GetInt(const char* key, int64_t min, int64_t max, int64_t* value,
                            std::string* error) const;
  [[nodiscard]] bool GetText(const char* key, std::string* value, std::string* error) const;
  [[nodiscard]] bool GetBool(const char* key, bool* value, std::string* error) const;
  // An array of exactly `count` integers, each from `min` to `max`.
  [[nodiscard]] bool GetIntArray(const char* key, std::size_t count, int64_t min, int64_t max,
                                 std::vector<int64_t>* values, std::string* error) const;
  // An array of at most `max_count` texts, none of them empty.
  [[nodiscard]] bool GetTextArray(const char* key, std::size_t max_count, std::vector<std::string>* values,
                                  std::string* error) const;
  // The value as it came, for shapes the getters above do not cover; null
  // when absent.
  const nlohmann::json* Find(const char* key) const;

 private:
  nlohmann::json values_ = nlohmann::json::object();
};

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

#endif  // ENGINE_API_PARAMS_H_
