// Sequentially consistent access to the 64-bit words of a shared segment,
// which another process reads and writes at the same time.
#ifndef BASE_INTERNAL_IPC_SHM_WORDS_H_
#define BASE_INTERNAL_IPC_SHM_WORDS_H_

#include <cstdint>

namespace talvor {
namespace vexa {

// `base` + `offset` must be 8-byte aligned and inside the mapped view.
struct shm_words {
  static int64_t* word(char* base, uint64_t offset) {
    return reinterpret_cast<int64_t*>(base + offset);
  }
  static int64_t load(char* base, uint64_t offset) {
    return __atomic_load_n(word(base, offset), __ATOMIC_SEQ_CST);
  }
  static void store(char* base, uint64_t offset, int64_t value) {
    __atomic_store_n(word(base, offset), value, __ATOMIC_SEQ_CST);
  }
  static int64_t exchange(char* base, uint64_t offset, int64_t value) {
    return __atomic_exchange_n(word(base, offset), value, __ATOMIC_SEQ_CST);
  }
  static int64_t fetch_add(char* base, uint64_t offset, int64_t delta) {
    return __atomic_fetch_add(word(base, offset), delta, __ATOMIC_SEQ_CST);
  }
};

}  // namespace vexa
}  // namespace talvor

#endif  // BASE_INTERNAL_IPC_SHM_WORDS_H_
