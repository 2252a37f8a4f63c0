// Windows: a mapped view cannot shrink, so there is no fault to catch.
#include "base/internal/ipc/mapping_fault.h"

namespace talvor {
namespace vexa {

bool RunGuardedAgainstShrink(const void*, uint64_t, std::atomic<bool>* faulted,
                             void (*body)(void*), void* context) {
  body(context);
  return !faulted->load();
}

}  // namespace vexa
}  // namespace talvor
