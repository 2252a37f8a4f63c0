// Loading the transport module on Windows: LoadLibraryExW, with the
// module's own folder searched first for the DLLs it needs (GStreamer,
// GLib, ...), and GetModuleFileNameW.
#include "module_library.h"

#include <windows.h>

#include <vector>

#include "base/internal/logging/vexa_system_error.h"

namespace talvor {
namespace vexa {
namespace rtc {
namespace {

// Bridges the UTF-8 strings of the module's interface and the UTF-16 text of the wide Windows
// calls. Wide and Utf8 first call the converter without a buffer to learn the length, then convert
// into a string of that size. Both pass explicit lengths, so no terminator is counted, and a
// length of 0, as for empty input, gives an empty string. The functions below them convert on the
// way in or out and report most failures as an empty string; LoadModuleEntry returns null with a
// reason.
std::wstring Wide(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

std::string Utf8(const wchar_t* text, size_t length) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &out[0], n, nullptr, nullptr);
  return out;
}

}  // namespace

std::string ProgramDirectory() {
  std::vector<wchar_t> path(32768);
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  // A result equal to the buffer size means the path was cut off, so it counts as unknown.
  if (n == 0 || n >= path.size()) return std::string();
  const std::string program = Utf8(path.data(), n);
  const size_t separator = program.find_last_of("\\/");
  return separator == std::string::npos ? std::string() : program.substr(0, separator + 1);
}

std::string TrustedEnvironment(const char* name) {
  const std::wstring wide_name = Wide(name);
  const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (n == 0) return std::string();
  // The sizing call counts the terminator, the second does not: "abc" gives n = 4, then written =
  // 3. If the variable grew in between, written is at least n and the result is empty.
  std::vector<wchar_t> value(n);
  const DWORD written = GetEnvironmentVariableW(wide_name.c_str(), value.data(), n);
  return written > 0 && written < n ? Utf8(value.data(), written) : std::string();
}

void* LoadModuleEntry(const std::string& path, const char* entry, std::string* failure) {
  // With a full path, LOAD_WITH_ALTERED_SEARCH_PATH looks for the module's
  // own dependencies in its folder first.
  HMODULE module = LoadLibraryExW(Wide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    *failure = path + SystemErrorSuffix(LastSystemError());
    return nullptr;
  }
  FARPROC address = GetProcAddress(module, entry);
  if (address == nullptr) *failure = path + ": no " + entry + SystemErrorSuffix(LastSystemError());
  return reinterpret_cast<void*>(address);
}

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor
