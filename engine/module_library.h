// Loading the WebRTC transport module: the few system calls that differ
// between platforms (dlopen on POSIX systems, LoadLibrary on Windows).
#ifndef ENGINE_MODULE_LIBRARY_H_
#define ENGINE_MODULE_LIBRARY_H_

#include <string>

namespace talvor {
namespace vexa {
namespace rtc {

// The directory of the running program, with a trailing separator; empty
// when unknown.
std::string ProgramDirectory();

// The value of the environment variable `name`, empty when unset. Ignored
// (empty) in a program running with raised privileges, where the system
// offers that check.
std::string TrustedEnvironment(const char* name);

// Loads the module file `path` (never unloaded) and returns the address of
// its exported `entry`, or nullptr with the system's reason in `failure`.
void* LoadModuleEntry(const std::string& path, const char* entry, std::string* failure);

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

#endif  // ENGINE_MODULE_LIBRARY_H_
