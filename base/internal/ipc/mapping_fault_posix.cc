// POSIX: a SIGBUS handler that puts private zero pages in place of a view
// that another process shrank, when the faulting address lies in a view
// guarded on the faulting thread, and lets the access complete.
#include "base/internal/ipc/mapping_fault.h"

#include <errno.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace talvor {
namespace vexa {

namespace {

struct Guard {
  const char* begin;
  const char* end;
  std::atomic<bool>* faulted;
  Guard* outer;
};

// The innermost guarded call of this thread. Plain pointer in static
// thread-local storage: read by the signal handler on the faulting thread.
thread_local Guard* t_guard = nullptr;

struct sigaction g_previous;
uintptr_t g_page_size = 4096;  // set before the handler is installed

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

// Maps private zero pages over the pages of [begin, end), replacing the
// shared mapping in one step (MAP_FIXED), so no access to the range can fault
// again. The system call itself rather than the library's mmap: nothing
// between this handler and the kernel (a sanitizer's interceptor) may
// allocate or take a lock.
bool ReplaceWithZeroPages(const char* begin, const char* end) {
  const uintptr_t first = reinterpret_cast<uintptr_t>(begin) & ~(g_page_size - 1);
  const uintptr_t last =
      (reinterpret_cast<uintptr_t>(end) + g_page_size - 1) & ~(g_page_size - 1);
  // Every argument as a full register's width: the call is variadic.
  const long mapped = syscall(SYS_mmap, static_cast<long>(first), static_cast<long>(last - first),
                              long{PROT_READ | PROT_WRITE},
                              long{MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED}, long{-1}, long{0});
  return mapped == static_cast<long>(first);
}

void OnBusError(int signal, siginfo_t* info, void* ucontext) {
  const int saved_errno = errno;
  const char* address = static_cast<const char*>(info->si_addr);
  for (Guard* guard = t_guard; guard != nullptr; guard = guard->outer) {
    if (address < guard->begin || address >= guard->end) continue;
    if (ReplaceWithZeroPages(guard->begin, guard->end)) {
      guard->faulted->store(true);
      errno = saved_errno;
      return;  // the access runs again, on the zero pages
    }
    break;
  }
  errno = saved_errno;
  ForwardToPrevious(signal, info, ucontext);
}

void InstallHandler() {
  const long page_size = sysconf(_SC_PAGESIZE);
  if (page_size > 0) g_page_size = static_cast<uintptr_t>(page_size);
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &g_previous);
}

}  // namespace

bool RunGuardedAgainstShrink(const void* base, uint64_t size, std::atomic<bool>* faulted,
                             void (*body)(void*), void* context) {
  static std::once_flag installed;
  std::call_once(installed, InstallHandler);
  Guard guard;
  guard.begin = static_cast<const char*>(base);
  guard.end = guard.begin + size;
  guard.faulted = faulted;
  guard.outer = t_guard;
  // Leaves the guard however `body` is left, an exception included.
  struct Installed {
    Guard* guard;
    explicit Installed(Guard* g) : guard(g) {
      t_guard = g;
      std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    ~Installed() {
      std::atomic_signal_fence(std::memory_order_seq_cst);
      t_guard = guard->outer;
    }
  } installed_guard(&guard);
  body(context);
  return !faulted->load();
}

}  // namespace vexa
}  // namespace talvor
