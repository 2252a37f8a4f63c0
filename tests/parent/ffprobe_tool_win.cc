// Windows: under Wine, Debian's ffprobe through the drive that maps the
// Linux root (Z:), and a test's paths turned into Linux ones by Wine's own
// wine_get_unix_file_name. Real Windows has neither.
#include "tests/parent/ffprobe_tool.h"

#include <windows.h>

#include <filesystem>

namespace talvor {
namespace vexa {
namespace test {

namespace {

using UnixFileName = char*(CDECL*)(const wchar_t*);

UnixFileName WineUnixFileName() {
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  if (kernel32 == nullptr) return nullptr;
  return reinterpret_cast<UnixFileName>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "wine_get_unix_file_name")));
}

}  // namespace

std::string FfprobeProgram() {
  if (WineUnixFileName() == nullptr) return std::string();
  const std::string program = "Z:\\usr\\bin\\ffprobe";
  return std::filesystem::exists(program) ? program : std::string();
}

std::string PathForFfprobe(const std::string& path) {
  const UnixFileName unix_file_name = WineUnixFileName();
  if (unix_file_name == nullptr) return path;
  char* unix_path = unix_file_name(std::filesystem::path(path).wstring().c_str());
  if (unix_path == nullptr) return path;
  std::string converted(unix_path);
  HeapFree(GetProcessHeap(), 0, unix_path);
  return converted;
}

}  // namespace test
}  // namespace vexa
}  // namespace talvor
