// Surviving a shared segment that another process shrinks under this one.
#ifndef BASE_INTERNAL_IPC_MAPPING_FAULT_H_
#define BASE_INTERNAL_IPC_MAPPING_FAULT_H_

#include <atomic>
#include <cstdint>

namespace talvor {
namespace vexa {

// Runs `body(context)` on the calling thread so that a bus error raised by an
// access inside the mapped view [base, base + size) does not end the process.
// Returns true when no such fault was seen, that is when `*faulted` is still
// false after `body` returned; false otherwise.
//
// On Linux any process that holds a descriptor of a segment can truncate it;
// every later access of another process to the pages past the new end then
// raises SIGBUS. A handler installed on first use answers such a fault on a
// thread inside this call by replacing the whole view with private pages of
// zeros (this process's mapping only: the segment and its other users are
// untouched), setting `*faulted` and returning, so that the access runs again
// and completes. `body` therefore always runs to its end, with its objects,
// destructors and locks as usual; from the fault on it reads zeros and its
// writes reach nobody. Code run here must end its waits on a view of zeros
// (for the slot channel: a channel not in use).
//
// `faulted` is the flag of the view, shared by every thread that uses it: once
// it is set, every other call on the same view knows that what it read may be
// zeros. Faults at addresses outside every view guarded on the faulting
// thread, on threads outside this call, and faults whose view cannot be
// replaced go to whatever handled SIGBUS before (by default they end the
// process as before). Calls may nest.
//
// On Windows a mapped view cannot shrink under its holder, and `body` is
// simply called.
bool RunGuardedAgainstShrink(const void* base, uint64_t size, std::atomic<bool>* faulted,
                             void (*body)(void*), void* context);

}  // namespace vexa
}  // namespace talvor

#endif  // BASE_INTERNAL_IPC_MAPPING_FAULT_H_
