// Reading an API call's parameter text.
#include "api_params.h"

#include <cstring>
#include <utility>

namespace talvor {
namespace vexa {
namespace rtc {

bool ApiParams::Parse(const char* text, JsonParameterMode mode,
                      std::initializer_list<const char*> order, std::string* error) {
  // Start from an empty object, so a reused ApiParams keeps no value from an earlier text. Every
  // failure below returns before a value is stored, which leaves all keys absent.
  values_ = nlohmann::json::object();
  if (text == nullptr || text[0] == '\0') return true;
  const std::size_t length = std::strlen(text);
  if (length > kMaxTextBytes) {
    *error = "parameter text longer than " + std::to_string(kMaxTextBytes) + " bytes";
    return false;
  }
  // No exceptions: a text that is not JSON gives a discarded value.
  nlohmann::json parsed = nlohmann::json::parse(text, text + length, nullptr, false);
  // With exceptions turned off, this test is the only sign of a syntax error.
  if (parsed.is_discarded()) {
    *error = "parameter text is not valid JSON";
    return false;
  }
  // Each flag excludes just the opposite mode, so the remaining mode accepts both shapes.
  const bool object_allowed = mode != JsonParameterMode::kArray;
  const bool array_allowed = mode != JsonParameterMode::kObject;
  if (parsed.is_object() && object_allowed) {
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
      // Nulls are dropped here and in the array branch, so the getters treat an explicit null like
      // a missing key and the caller's default stays.
      if (!it.value().is_null()) values_[it.key()] = std::move(it.value());
    }
    return true;
  }
  if (parsed.is_array() && array_allowed) {
    // This bound keeps `key` from running past the end of `order` in the loop. Fewer values are
    // fine: with the order a, b, c the text [1,null] stores only a = 1.
    if (parsed.size() > order.size()) {
      *error = "parameter array has more than " + std::to_string(order.size()) + " values";
      return false;
    }
    auto key = order.begin();
    for (auto& value : parsed) {
      if (!value.is_null()) values_[*key] = std::move(value);
      // Advance for a null too, or the later values would move to the wrong names.
      ++key;
    }
    return true;
  }
  *error = std::string("parameters must be a JSON ") +
           (mode == JsonParameterMode::kObject  ? "object"
            : mode == JsonParameterMode::kArray ? "array"
                                                : "object or array");
  return false;
}

bool ApiParams::Has(const char* key) const { return values_.contains(key); }

// `*value` is written only on success, so a caller can preset its default and call this without
// asking Has first.
bool ApiParams::GetInt(const char* key, int64_t min, int64_t max, int64_t* value,
                       std::string* error) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return true;
  bool in_range = false;
  int64_t number = 0;
  // The JSON parser stores non-negative integers as unsigned, and is_number_integer is true for
  // those as well, so this branch has to come first. A number with a fraction or exponent, such as
  // 3.0, matches neither branch and is refused.
  if (it->is_number_unsigned()) {
    const auto unsigned_number = it->get<uint64_t>();
    // Compare before narrowing: 18446744073709551615 would turn into -1 as int64_t and could pass
    // a range that allows negatives. The `max >= 0` test is needed because a negative max cast to
    // uint64_t would become a huge limit.
    in_range = max >= 0 && unsigned_number <= static_cast<uint64_t>(max);
    number = static_cast<int64_t>(unsigned_number);
  } else if (it->is_number_integer()) {
    number = it->get<int64_t>();
    in_range = number <= max;
  } else {
    *error = std::string(key) + " must be an integer";
    return false;
  }
  if (!in_range || number < min) {
    *error = std::string(key) + " must be from " + std::to_string(min) + " to " + std::to_string(max);
    return false;
  }
  *value = number;
  return true;
}

bool ApiParams::GetText(const char* key, std::string* value, std::string* error) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return true;
  if (!it->is_string()) {
    *error = std::string(key) + " must be a text";
    return false;
  }
  *value = it->get<std::string>();
  return true;
}

bool ApiParams::GetBool(const char* key, bool* value, std::string* error) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return true;
  if (!it->is_boolean()) {
    *error = std::string(key) + " must be true or false";
    return false;
  }
  *value = it->get<bool>();
  return true;
}

// An empty array passes and clears `*values`, unlike an absent key, which leaves it as it was.
bool ApiParams::GetTextArray(const char* key, std::size_t max_count, std::vector<std::string>* values,
                             std::string* error) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return true;
  const std::string shape =
      std::string(key) + " must be an array of at most " + std::to_string(max_count) + " non-empty texts";
  if (!it->is_array() || it->size() > max_count) {
    *error = shape;
    return false;
  }
  // Collect into a local vector, so that a bad element late in the array does not leave the caller
  // with half a list.
  std::vector<std::string> out;
  for (const auto& element : *it) {
    if (!element.is_string() || element.get<std::string>().empty()) {
      *error = shape;
      return false;
    }
    out.push_back(element.get<std::string>());
  }
  *values = std::move(out);
  return true;
}

// The pointer leads into values_, so it holds only until the next Parse or the end of this object.
const nlohmann::json* ApiParams::Find(const char* key) const {
  const auto it = values_.find(key);
  return it == values_.end() ? nullptr : &*it;
}

bool ApiParams::GetIntArray(const char* key, std::size_t count, int64_t min, int64_t max,
                            std::vector<int64_t>* values, std::string* error) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return true;
  const std::string shape = std::string(key) + " must be an array of " + std::to_string(count) +
                            " integers from " + std::to_string(min) + " to " + std::to_string(max);
  if (!it->is_array() || it->size() != count) {
    *error = shape;
    return false;
  }
  std::vector<int64_t> out;
  for (const auto& element : *it) {
    if (element.is_number_unsigned()) {
      const auto number = element.get<uint64_t>();
      // As in GetInt, a negative max is ruled out before the cast, and the comparison is made
      // unsigned so that a large number cannot wrap.
      if (max < 0 || number > static_cast<uint64_t>(max)) break;
      out.push_back(static_cast<int64_t>(number));
    } else if (element.is_number_integer()) {
      const auto number = element.get<int64_t>();
      if (number < min || number > max) break;
      out.push_back(number);
    } else {
      break;
    }
  }
  // Each `break` above leaves `out` shorter than `count`, so this single test reports every
  // rejected element with the same message.
  if (out.size() != count) {
    *error = shape;
    return false;
  }
  *values = std::move(out);
  return true;
}

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor
