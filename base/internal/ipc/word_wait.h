// Waiting for a word of a shared segment to change, and waking the waiters of
// a word after changing it: the pair that lets the slot protocol's waits end
// as soon as the other side acts instead of at the next millisecond.
#ifndef BASE_INTERNAL_IPC_WORD_WAIT_H_
#define BASE_INTERNAL_IPC_WORD_WAIT_H_

#include <cstdint>

// Waits while the word at `word` (8-byte aligned, in a shared mapping) still
// holds `expected`, for about one millisecond on Linux (one timer tick on
// Windows, see below): it returns when
// WakeWord is called on the word from any process, when the time is up, or
// at once if the word no longer holds `expected`. Spurious returns are
// allowed; callers look at the words again either way. Only the low 32 bits
// of the word take part in the comparison: the slot words that are waited on
// hold 0 or 1.
//
// On Linux this is a futex shared between processes, keyed on the mapped
// page, so a waker in another process reaches it. On Windows it is Sleep(1):
// Windows has no wait on an address that works across processes. Sleep(1)
// lasts until the next tick of the system timer, about 15.6 ms at the
// default resolution; only while some process has raised the resolution
// (timeBeginPeriod) is it near one millisecond.
//
// A peer that never calls WakeWord still works with one that waits here: the
// wait then lasts its full time, which is the plain polling behaviour.
void WaitOnWord(const int64_t* word, int64_t expected);

// Wakes every thread of any process that waits on `word` in WaitOnWord.
// Costs one system call on Linux even when nobody waits; nothing on Windows.
void WakeWord(const int64_t* word);

#endif  // BASE_INTERNAL_IPC_WORD_WAIT_H_
