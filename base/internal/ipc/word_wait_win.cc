// Word waits on Windows: Sleep(1), which lasts one timer tick (about 15.6 ms
// at the default resolution). WaitOnAddress only sees wakes of the same
// process, and the peer of a slot is another process.
#include "base/internal/ipc/word_wait.h"

#include <windows.h>

void WaitOnWord(const int64_t* /*word*/, int64_t /*expected*/) { Sleep(1); }

void WakeWord(const int64_t* /*word*/) {}
