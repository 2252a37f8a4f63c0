// Surviving a shared segment that another process shrinks under this one.
#ifndef BASE_INTERNAL_IPC_MAPPING_FAULT_H_
#define BASE_INTERNAL_IPC_MAPPING_FAULT_H_

#include <cstdint>

// Runs `body(context)` on the calling thread so that a bus error raised by an
// access inside the mapped view [base, base + size) ends `body` at once
// instead of the process, and returns false; returns true when `body` ran to
// its end.
//
// On Linux any process that holds a descriptor of a segment can truncate it;
// every later access of another process to the pages past the new end then
// raises SIGBUS. A handler installed on first use turns such a fault on a
// thread inside this call into a jump back here. Faults at other addresses,
// on other threads or outside this call go to whatever handled SIGBUS before
// (by default they end the process as before).
//
// `body` is left by a non-local jump: it must not hold objects with
// destructors, locks of this process or other state that needs undoing at the
// moment it touches the view. Calls may nest; the innermost one catches.
//
// On Windows a mapped view cannot shrink under its holder, and `body` is
// simply called.
bool RunGuardedAgainstShrink(const void* base, uint64_t size, void (*body)(void*),
                             void* context);

#endif  // BASE_INTERNAL_IPC_MAPPING_FAULT_H_
