// The one view of a named shared-memory segment that the IPC layer has, and
// the factory that makes the segment object of the platform the build targets.
#ifndef BASE_INTERNAL_IPC_NATIVE_SHM_INTERFACE_H_
#define BASE_INTERNAL_IPC_NATIVE_SHM_INTERFACE_H_

#include <cstdint>
#include <memory>
#include <string>

// A named block of memory shared between processes. An object holds at most
// one mapped view and, on platforms where creating hands back a handle, that
// creating handle. It knows nothing of the bytes it maps, takes no lock and
// writes no log lines. Every failure is reported as -1, and its cause is kept
// for last_error.
class native_shm_interface {
 public:
  // Creates the named segment with `size` bytes, or finds the existing one,
  // which keeps its own size and content. Maps nothing.
  [[nodiscard]] virtual int32_t create(const std::string& name, uint32_t size) = 0;
  // Gives the name up. Views that are mapped stay valid.
  virtual int32_t remove(const std::string& name) = 0;
  // Maps the whole existing segment read/write. A failed open maps nothing.
  [[nodiscard]] virtual int32_t open(const std::string& name) = 0;
  // Unmaps the view; harmless when nothing is mapped.
  virtual int32_t close() = 0;
  // Base of the mapped view; null when nothing is mapped.
  virtual void* address() const = 0;
  // Bytes of the mapped view that may be touched; 0 when nothing is mapped.
  virtual uint64_t size() const = 0;
  // Unmaps the view as close() does. It does not give the name up.
  virtual ~native_shm_interface() = default;
  // True when the last create made a new object, whose bytes the system hands
  // out as zero, so a layout step need not clear them again; false when it
  // found an existing object, failed, or was not called. False is always a
  // safe answer: it only costs clearing bytes that may be zero already.
  virtual bool created_new() const { return false; }
  // The system's error code (errno on POSIX systems, GetLastError on
  // Windows) of the failure of the last create or open; 0 when it succeeded
  // or failed for a reason of its own (an invalid name).
  virtual int last_error() const { return 0; }
};

namespace talvor {
namespace vexa {

// Makes the segment object of this platform. Defined in the platform's own
// source file (posix_shm.cc or win32_shm.cc).
std::unique_ptr<native_shm_interface> create_native_shm();

// What shm_ipc uses to get its segment object: the factory installed with
// set_native_shm_factory_for_testing, or create_native_shm when none is.
std::unique_ptr<native_shm_interface> make_native_shm();

// Lets a test put a segment object of its own (for instance one that fails a
// chosen step) behind every shm_ipc constructed afterwards. Pass null to go
// back to create_native_shm. Returns the factory that was installed before.
using native_shm_factory = std::unique_ptr<native_shm_interface> (*)();
native_shm_factory set_native_shm_factory_for_testing(native_shm_factory factory);

}  // namespace vexa
}  // namespace talvor

#endif  // BASE_INTERNAL_IPC_NATIVE_SHM_INTERFACE_H_
