// Windows shared-memory segment: CreateFileMappingA, OpenFileMappingA,
// MapViewOfFile, VirtualQuery, UnmapViewOfFile, CloseHandle.
#include "base/internal/ipc/win32_shm.h"

#include <windows.h>

#include <memory>

namespace talvor {
namespace vexa {

std::unique_ptr<native_shm_interface> create_native_shm() { return std::make_unique<win32_shm>(); }

}  // namespace vexa
}  // namespace talvor

int32_t win32_shm::create(const std::string& name, uint32_t size) {
  // Backed by the paging file, default security, read/write pages, high size
  // word 0. An existing object of that name is handed back as it is.
  created_new_ = false;
  last_error_ = 0;
  HANDLE handle = ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                       static_cast<DWORD>(size), name.c_str());
  if (handle == nullptr) {
    last_error_ = static_cast<int>(::GetLastError());
    return -1;
  }
  // Read at once: the last error is only meaningful right after the call.
  created_new_ = ::GetLastError() != ERROR_ALREADY_EXISTS;
  create_handle_ = handle;
  return 0;
}

int32_t win32_shm::remove(const std::string& /*name*/) {
  if (create_handle_ != nullptr) {
    ::CloseHandle(static_cast<HANDLE>(create_handle_));
    create_handle_ = nullptr;
  }
  return 0;
}

int32_t win32_shm::open(const std::string& name) {
  last_error_ = 0;
  HANDLE handle = ::OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name.c_str());
  if (handle == nullptr) {
    last_error_ = static_cast<int>(::GetLastError());
    return -1;
  }
  open_handle_ = handle;

  void* address = ::MapViewOfFile(handle, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
  if (address == nullptr) {
    last_error_ = static_cast<int>(::GetLastError());
    close();
    return -1;
  }
  mapped_address_ = address;

  MEMORY_BASIC_INFORMATION region{};
  if (::VirtualQuery(address, &region, sizeof(region)) == 0) {
    last_error_ = static_cast<int>(::GetLastError());
    close();
    return -1;
  }
  mapped_size_ = static_cast<uint64_t>(region.RegionSize);
  return 0;
}

int32_t win32_shm::close() {
  if (mapped_address_ != nullptr) {
    ::UnmapViewOfFile(mapped_address_);
    mapped_address_ = nullptr;
    mapped_size_ = 0;
  }
  if (open_handle_ != nullptr) {
    ::CloseHandle(static_cast<HANDLE>(open_handle_));
    open_handle_ = nullptr;
  }
  return 0;
}

win32_shm::~win32_shm() { close(); }
