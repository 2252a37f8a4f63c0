// POSIX: a SIGBUS handler that jumps back into the guarded call of the thread
// that faulted, when the faulting address lies in the view that call guards.
#include "base/internal/ipc/mapping_fault.h"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>

#include <cstring>
#include <mutex>

namespace {

struct Guard {
  const char* begin;
  const char* end;
  sigjmp_buf jump;
  Guard* outer;
};

// The innermost guarded call of this thread. Plain pointer in static
// thread-local storage: read by the signal handler on the faulting thread.
thread_local Guard* t_guard = nullptr;

struct sigaction g_previous;

void ForwardToPrevious(int signal, siginfo_t* info, void* ucontext) {
  if (g_previous.sa_flags & SA_SIGINFO) {
    if (g_previous.sa_sigaction != nullptr) g_previous.sa_sigaction(signal, info, ucontext);
    return;
  }
  if (g_previous.sa_handler == SIG_IGN) return;
  if (g_previous.sa_handler == SIG_DFL) {
    // Put the default back: the faulting access runs again on return and
    // ends the process as it would have without this handler.
    struct sigaction default_action;
    std::memset(&default_action, 0, sizeof(default_action));
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(SIGBUS, &default_action, nullptr);
    return;
  }
  g_previous.sa_handler(signal);
}

void OnBusError(int signal, siginfo_t* info, void* ucontext) {
  Guard* guard = t_guard;
  const char* address = static_cast<const char*>(info->si_addr);
  if (guard != nullptr && address >= guard->begin && address < guard->end) {
    siglongjmp(guard->jump, 1);
  }
  ForwardToPrevious(signal, info, ucontext);
}

void InstallHandler() {
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &g_previous);
}

}  // namespace

bool RunGuardedAgainstShrink(const void* base, uint64_t size, void (*body)(void*),
                             void* context) {
  static std::once_flag installed;
  std::call_once(installed, InstallHandler);
  Guard guard;
  guard.begin = static_cast<const char*>(base);
  guard.end = guard.begin + size;
  guard.outer = t_guard;
  // The mask is not saved (that would cost a system call on every guarded
  // call). SIGBUS is blocked while its handler runs, and the jump out of the
  // handler leaves it blocked: it is unblocked here instead.
  if (sigsetjmp(guard.jump, 0) != 0) {
    t_guard = guard.outer;
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
    return false;
  }
  t_guard = &guard;
  body(context);
  t_guard = guard.outer;
  return true;
}
