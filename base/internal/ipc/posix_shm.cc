// POSIX shared-memory segment: shm_open, ftruncate, mmap, shm_unlink.
#include "base/internal/ipc/posix_shm.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

namespace talvor {
namespace vexa {

namespace {

std::string system_name(const std::string& name) { return "/" + name; }

// On Linux a descriptor is released even when close reports an error, so the
// result is not looked at.
void close_descriptor(int fd) { (void)::close(fd); }

}  // namespace

std::unique_ptr<native_shm_interface> create_native_shm() { return std::make_unique<posix_shm>(); }

bool posix_shm::is_valid_name(const std::string& name) {
  if (name.empty() || name.size() > NAME_MAX || name == "." || name == "..") return false;
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

int32_t posix_shm::create(const std::string& name, uint32_t size) {
  created_new_ = false;
  last_error_ = 0;
  if (!is_valid_name(name)) return -1;
  const std::string path = system_name(name);
  // O_EXCL tells a new object from an existing one. A round comes to nothing
  // only when another process unlinks the name between its two opens; then
  // it is tried again, a few times at most.
  int fd = -1;
  bool made_here = false;
  for (int round = 0; round < 4 && fd < 0; ++round) {
    fd = ::shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      made_here = true;
    } else if (errno == EEXIST) {
      fd = ::shm_open(path.c_str(), O_RDWR, 0);
      if (fd < 0 && errno != ENOENT) {
        last_error_ = errno;
        return -1;
      }
    } else {
      last_error_ = errno;
      return -1;
    }
  }
  if (fd < 0) {
    last_error_ = ENOENT;
    return -1;
  }
  struct stat info {};
  int32_t result = 0;
  if (::fstat(fd, &info) != 0) {
    last_error_ = errno;
    result = -1;
  } else if (info.st_size == 0 && ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    last_error_ = errno;
    // A new object that cannot be sized is useless: it must not stay behind.
    (void)::shm_unlink(path.c_str());
    result = -1;
  }
  close_descriptor(fd);
  created_new_ = result == 0 && made_here;
  return result;
}

int32_t posix_shm::remove(const std::string& name) {
  if (!is_valid_name(name)) return -1;
  // The path on the stack: a process that ends right after removing its
  // names allocates nothing on the way (a first allocation on a thread can
  // cost a new heap arena).
  char path[NAME_MAX + 2];
  path[0] = '/';
  std::memcpy(path + 1, name.data(), name.size());
  path[name.size() + 1] = '\0';
  if (::shm_unlink(path) == 0 || errno == ENOENT) return 0;
  return -1;
}

int32_t posix_shm::open(const std::string& name) {
  last_error_ = 0;
  if (!is_valid_name(name)) return -1;
  const int fd = ::shm_open(system_name(name).c_str(), O_RDWR, 0);
  if (fd < 0) {
    last_error_ = errno;
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    last_error_ = errno;
    close_descriptor(fd);
    return -1;
  }
  if (info.st_size <= 0) {
    close_descriptor(fd);
    return -1;
  }
  const size_t length = static_cast<size_t>(info.st_size);
  void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  const int map_error = errno;
  // The mapping keeps the object alive; the descriptor is not needed any more.
  close_descriptor(fd);
  if (address == MAP_FAILED) {
    last_error_ = map_error;
    return -1;
  }
  mapped_address_ = address;
  mapped_size_ = length;
  return 0;
}

int32_t posix_shm::close() {
  if (mapped_address_ != nullptr) {
    (void)::munmap(mapped_address_, static_cast<size_t>(mapped_size_));
    mapped_address_ = nullptr;
    mapped_size_ = 0;
  }
  return 0;
}

posix_shm::~posix_shm() { close(); }

}  // namespace vexa
}  // namespace talvor
