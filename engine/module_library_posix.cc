// Loading the transport module on POSIX systems: dlopen and /proc/self/exe.
#include "module_library.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

namespace talvor {
namespace vexa {
namespace rtc {

std::string ProgramDirectory() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return std::string();
  const std::string program(path, static_cast<size_t>(n));
  const size_t slash = program.rfind('/');
  return slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
}

std::string TrustedEnvironment(const char* name) {
  const char* value = secure_getenv(name);
  return value != nullptr ? value : "";
}

void* LoadModuleEntry(const std::string& path, const char* entry, std::string* failure) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    *failure = reason != nullptr ? reason : path + ": not loaded";
    return nullptr;
  }
  void* address = dlsym(handle, entry);
  if (address == nullptr) {
    const char* reason = dlerror();
    *failure = reason != nullptr ? reason : path + ": no " + entry;
  }
  return address;
}

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

// GLib, which the module loads, allocates a block in its library constructor
// and never frees it, so LeakSanitizer would report a leak at the exit of a
// program that has loaded the module. LeakSanitizer reads its suppressions
// from the program, not from a loaded module: hence here, in the engine
// that every such program links. Weak, since a program that also links the
// WebRTC library directly has the same suppression from it. Programs built
// without the sanitizer never call this.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\n";
}
