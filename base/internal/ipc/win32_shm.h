// Windows shared-memory segment: named file mappings backed by the paging file.
#ifndef BASE_INTERNAL_IPC_WIN32_SHM_H_
#define BASE_INTERNAL_IPC_WIN32_SHM_H_

#include <cstdint>
#include <string>

#include "base/internal/ipc/native_shm_interface.h"

// A segment name reaches the system unchanged; the narrow (ANSI) calls are
// used. The mapping object lives while any process holds a handle or a view
// of it, so a creating side keeps its creating handle until remove.
class win32_shm final : public native_shm_interface {
 public:
  win32_shm() = default;
  win32_shm(const win32_shm&) = delete;
  win32_shm& operator=(const win32_shm&) = delete;

  // Creates the mapping object, or gets the existing one of that name (which
  // keeps its own size), and keeps the handle. Maps nothing.
  [[nodiscard]] int32_t create(const std::string& name, uint32_t size) override;
  // Closes the creating handle if there is one; the name is not used. Always 0.
  int32_t remove(const std::string& name) override;
  // Opens the existing object and maps a view of all of it. The size is the
  // region size the system reports for the view, a whole number of pages.
  [[nodiscard]] int32_t open(const std::string& name) override;
  // Unmaps the view and closes the opening handle; the creating handle stays.
  int32_t close() override;
  void* address() const override { return mapped_address_; }
  uint64_t size() const override { return mapped_size_; }
  // Does what close does. It does not close the creating handle: a creating
  // side calls remove before it deletes the object.
  ~win32_shm() override;
  // True when the last create made the mapping object rather than finding
  // one of that name: a new paging-file-backed object reads as zero.
  bool created_new() const override { return created_new_; }
  int last_error() const override { return last_error_; }

 private:
  // Windows HANDLE values, kept as void* so that this header does not pull in
  // <windows.h>.
  void* create_handle_ = nullptr;
  void* open_handle_ = nullptr;
  uint64_t mapped_size_ = 0;
  void* mapped_address_ = nullptr;
  bool created_new_ = false;
  int last_error_ = 0;
};

#endif  // BASE_INTERNAL_IPC_WIN32_SHM_H_
