// POSIX shared-memory segment: shm_open objects mapped with mmap.
#ifndef BASE_INTERNAL_IPC_POSIX_SHM_H_
#define BASE_INTERNAL_IPC_POSIX_SHM_H_

#include <cstdint>
#include <string>

#include "base/internal/ipc/native_shm_interface.h"

namespace talvor {
namespace vexa {

// A segment name reaches the system as "/" + name and nothing else. A name
// that is not a valid shared-memory object name (empty, ".", "..", holding a
// "/" or a zero byte, or longer than NAME_MAX) fails with -1 before any
// system call is made.
//
// Unlike a Windows mapping, a POSIX object lives on under its name until the
// name is unlinked, whoever created it: remove(name) unlinks the name for any
// caller, and mappings made before stay valid. create keeps no descriptor:
// the object holds nothing but its view.
class posix_shm final : public native_shm_interface {
 public:
  posix_shm() = default;
  posix_shm(const posix_shm&) = delete;
  posix_shm& operator=(const posix_shm&) = delete;

  // Creates the object with mode 0600 (owner read/write) and sizes it to
  // `size`, or opens the existing one, which keeps its size. An existing
  // object of size 0 (its creator has not sized it yet) is sized too.
  [[nodiscard]] int32_t create(const std::string& name, uint32_t size) override;
  // Unlinks the name. 0 when it was unlinked or did not exist.
  int32_t remove(const std::string& name) override;
  // Maps the whole object (its current size) read/write, shared.
  [[nodiscard]] int32_t open(const std::string& name) override;
  int32_t close() override;
  void* address() const override { return mapped_address_; }
  uint64_t size() const override { return mapped_size_; }
  ~posix_shm() override;
  // True when the last create made the object itself (O_EXCL succeeded): a
  // new object is sized from 0, so every byte of it reads as zero.
  bool created_new() const override { return created_new_; }
  int last_error() const override { return last_error_; }

  // True when `name` can be handed to shm_open as "/" + name.
  static bool is_valid_name(const std::string& name);

 private:
  uint64_t mapped_size_ = 0;
  void* mapped_address_ = nullptr;
  bool created_new_ = false;
  int last_error_ = 0;
};

}  // namespace vexa
}  // namespace talvor

#endif  // BASE_INTERNAL_IPC_POSIX_SHM_H_
