// The process-wide JSON parameter mode.
#include "talvor_rtc_wrapper/vexa_json_mode.h"

#include <atomic>

namespace talvor {
namespace vexa {
namespace rtc {
namespace {

// Keeps one JSON mode for the whole process in an atomic, so threads may set and read it without a
// lock and the last store wins. Relaxed order publishes no other memory along with it.
std::atomic<JsonParameterMode> g_mode{JsonParameterMode::kNone};

}  // namespace

JsonParameterMode GetJsonParameterMode() { return g_mode.load(std::memory_order_relaxed); }

void SetJsonParameterMode(JsonParameterMode mode) { g_mode.store(mode, std::memory_order_relaxed); }

const char* JsonParameterModeName(JsonParameterMode mode) {
  switch (mode) {
    case JsonParameterMode::kObject:
      return "object";
    case JsonParameterMode::kArray:
      return "array";
    case JsonParameterMode::kNone:
      break;
  }
  // Reached by kNone and by a value outside the enum alike, so the result is never null.
  return "none";
}

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

void UseJsonObject() { talvor::vexa::rtc::SetJsonParameterMode(talvor::vexa::rtc::JsonParameterMode::kObject); }

void UseJsonArray() { talvor::vexa::rtc::SetJsonParameterMode(talvor::vexa::rtc::JsonParameterMode::kArray); }
