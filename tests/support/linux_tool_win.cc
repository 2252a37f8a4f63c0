// Windows under Wine: a Linux program run by /bin/sh through the Z: drive,
// its output, error and exit status passed back in files; paths turned into
// Linux ones by Wine's own wine_get_unix_file_name. Real Windows has none of
// these: there every program counts as missing.
#include "tests/support/linux_tool.h"

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "tests/support/launched_child.h"
#include "tests/support/unique_name.h"

namespace talvor {
namespace vexa {
namespace test {

namespace {

namespace fs = std::filesystem;

using UnixFileName = char*(CDECL*)(const wchar_t*);

// Null outside Wine.
UnixFileName WineUnixFileName() {
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  if (kernel32 == nullptr) return nullptr;
  return reinterpret_cast<UnixFileName>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "wine_get_unix_file_name")));
}

// "/usr/bin/ffprobe" as "Z:\usr\bin\ffprobe".
std::string OnLinuxDrive(std::string linux_path) {
  for (char& c : linux_path) {
    if (c == '/') c = '\\';
  }
  return "Z:" + linux_path;
}

const char kShell[] = "/bin/sh";

// Runs "$4 $5 ..." with its output in $1 and its error in $2, and then
// writes its exit status to $3 under another name first, so that a status
// file that is there is whole.
const char kRunScript[] =
    "out=$1 err=$2 status=$3; shift 3; \"$@\" >\"$out\" 2>\"$err\"; echo $? >\"$status.part\"; "
    "mv \"$status.part\" \"$status\"";

std::string FileText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

}  // namespace

bool HaveLinuxTool(const std::string& linux_path) {
  return WineUnixFileName() != nullptr && fs::exists(OnLinuxDrive(kShell)) &&
         fs::exists(OnLinuxDrive(linux_path));
}

std::string PathForLinuxTool(const std::string& path) {
  const UnixFileName unix_file_name = WineUnixFileName();
  if (unix_file_name == nullptr) return path;
  char* unix_path = unix_file_name(fs::path(path).wstring().c_str());
  if (unix_path == nullptr) return path;
  std::string converted(unix_path);
  HeapFree(GetProcessHeap(), 0, unix_path);
  return converted;
}

LinuxToolRun RunLinuxTool(const std::string& linux_path, const std::vector<std::string>& args,
                          std::chrono::seconds limit) {
  LinuxToolRun run;
  if (!HaveLinuxTool(linux_path)) return run;
  const fs::path folder = fs::temp_directory_path() / UniqueName("linux_tool");
  std::error_code error;
  fs::remove_all(folder, error);
  if (!fs::create_directories(folder, error)) return run;
  const fs::path out = folder / "out";
  const fs::path err = folder / "err";
  const fs::path status = folder / "status";
  std::vector<std::string> shell_args = {"-c",
                                         kRunScript,
                                         "sh",
                                         PathForLinuxTool(out.string()),
                                         PathForLinuxTool(err.string()),
                                         PathForLinuxTool(status.string()),
                                         linux_path};
  shell_args.insert(shell_args.end(), args.begin(), args.end());
  {
    // The shell has no handle of its own here: its end is seen through the
    // status file, not through this object.
    LaunchedChild shell;
    if (!shell.Start(OnLinuxDrive(kShell), shell_args)) {
      fs::remove_all(folder, error);
      return run;
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(status, error)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      fs::remove_all(folder, error);
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.ended = true;
  run.exit_code = std::atoi(FileText(status).c_str());
  run.standard_output = FileText(out);
  run.standard_error = FileText(err);
  fs::remove_all(folder, error);
  return run;
}

}  // namespace test
}  // namespace vexa
}  // namespace talvor
