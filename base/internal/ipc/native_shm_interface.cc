// Chooses the segment object behind every shm_ipc: the platform's own, unless
// a test has installed a factory of its own.
#include "base/internal/ipc/native_shm_interface.h"

#include <atomic>

namespace talvor {
namespace vexa {

namespace {

std::atomic<native_shm_factory> g_factory_for_testing{nullptr};

}  // namespace

std::unique_ptr<native_shm_interface> make_native_shm() {
  native_shm_factory factory = g_factory_for_testing.load();
  return factory != nullptr ? factory() : create_native_shm();
}

native_shm_factory set_native_shm_factory_for_testing(native_shm_factory factory) {
  return g_factory_for_testing.exchange(factory);
}

}  // namespace vexa
}  // namespace talvor
