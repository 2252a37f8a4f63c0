// Windows-only behaviour of process control: the module file name, closing
// and refusing terminations, and a launch that succeeds only on its retry
// with the short program-files folder name.
#include <windows.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>

#include "base/internal/logging/vexa_logging.h"
#include "base/internal/process/vexa_process.h"
#include "base/internal/process/vexa_process_launcher.h"
#include "tests/process/vexa_process_test_util.h"
#include "tests/support/launched_child.h"
#include "tests/support/child_role.h"
#include "tests/support/unique_name.h"

namespace talvor {
namespace vexa {
namespace test {
const char* const kLaunchCallName = "CreateProcessA";
const size_t kCreateAttempts = 2;
namespace {

namespace fs = std::filesystem;

constexpr int kChildWaitMs = 20000;

// Exits with the code given as its one argument.
VEXA_CHILD_ROLE(win_exit_with) { return argc == 1 ? std::atoi(argv[0]) : 99; }

// Stays alive until killed; gives up after 30 s so that nothing outlives a
// broken test run.
VEXA_CHILD_ROLE(win_stay_alive) {
  Sleep(30000);
  return 0;
}

// Records every line the default logger writes, at every level, while alive.
class LogCapture {
 public:
  LogCapture()
      : logger_(logging::DefaultLogger()),
        sink_(std::make_shared<spdlog::sinks::ostream_sink_st>(stream_)),
        level_(logger_->level()) {
    logger_->sinks().push_back(sink_);
    logger_->set_level(spdlog::level::debug);
  }
  ~LogCapture() {
    logger_->set_level(level_);
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return stream_.str(); }
  bool HasErrorLine() const { return text().find("[error]") != std::string::npos; }

 private:
  std::ostringstream stream_;
  spdlog::logger* const logger_;
  std::shared_ptr<spdlog::sinks::ostream_sink_st> sink_;
  const spdlog::level::level_enum level_;
};

// The handle that Terminate's debug line names ("Terminate process <handle>"),
// or null when the line is missing.
HANDLE TerminatedHandle(const std::string& log) {
  const std::string marker = "Terminate process ";
  const size_t at = log.find(marker);
  if (at == std::string::npos) return nullptr;
  return reinterpret_cast<HANDLE>(
      static_cast<uintptr_t>(std::strtoull(log.c_str() + at + marker.size(), nullptr, 16)));
}

// Whether `handle` still names an open object of this process. No other
// thread opens handles while the tests look, so the value is not reused.
bool IsOpenHandle(HANDLE handle) {
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) != 0;
}

TEST(VexaProcessWinTest, CurrentModuleFileNameIsTheExecutable) {
  std::string path;
  ASSERT_TRUE(VexaProcess::GetCurrentModuleFileName(path));
  // The code is linked into the test program itself, so its module is the
  // .exe that is running.
  EXPECT_EQ(path, SelfExecutablePath());
  ASSERT_GE(path.size(), 4u);
  EXPECT_EQ(path.substr(path.size() - 4), ".exe");
  EXPECT_TRUE(fs::is_regular_file(path));
}

TEST(VexaProcessWinTest, DestroyOnEndedProcessClosesTheHandleQuietly) {
  const char* const args[] = {"--vexa-child=win_exit_with", "5", nullptr};
  const std::string path = SelfExecutablePath() + " ";
  std::unique_ptr<VexaProcess> process(VexaProcess::CreateVexaProcess(path.c_str(), args));
  ASSERT_NE(process, nullptr);
  int exit_code = 0;
  ASSERT_TRUE(process->WaitForExit(kChildWaitMs, &exit_code));
  EXPECT_EQ(exit_code, 5);

  LogCapture log;
  VexaProcess::DestroyVexaProcess(process.get(), true);
  const HANDLE handle = TerminatedHandle(log.text());
  ASSERT_NE(handle, nullptr) << log.text();
  EXPECT_FALSE(IsOpenHandle(handle));
  EXPECT_FALSE(log.HasErrorLine()) << log.text();
}

TEST(VexaProcessWinTest, TerminateWithWaitOnlyHandleIsRefusedQuietly) {
  LaunchedChild child;
  ASSERT_TRUE(child.StartRole("win_stay_alive"));
  std::unique_ptr<VexaProcess> opened(
      VexaProcess::OpenVexaProcess(static_cast<int32_t>(child.pid())));
  ASSERT_NE(opened, nullptr);

  LogCapture log;
  VexaProcess::DestroyVexaProcess(opened.get(), true);
  // The handle may only wait: the system refuses the termination, and the
  // handle is closed all the same.
  const HANDLE handle = TerminatedHandle(log.text());
  ASSERT_NE(handle, nullptr) << log.text();
  EXPECT_FALSE(IsOpenHandle(handle));
  EXPECT_FALSE(log.HasErrorLine()) << log.text();
  EXPECT_FALSE(child.WaitForExit(std::chrono::milliseconds(300)))
      << "the process was terminated through a handle without that right";

  EXPECT_TRUE(child.Kill());
  EXPECT_TRUE(child.WaitForExit(std::chrono::milliseconds(kChildWaitMs)));
}

// A program that exists only under the short folder name: the first attempt
// with the long name fails, the rewritten second one starts it.
struct ShortFolderCase {
  const char* long_folder;
  const char* short_folder;
};

TEST(VexaProcessWinTest, LaunchSucceedsOnRetryWithShortFolderName) {
  const ShortFolderCase cases[] = {
      {"Program Files (x86)", "Progra~2"},
      {"Program Files", "Progra~1"},
  };
  for (const ShortFolderCase& c : cases) {
    SCOPED_TRACE(c.long_folder);
    // A real folder literally named like the short form holds a copy of this
    // program; the long-named folder does not exist.
    const fs::path base = fs::temp_directory_path() / UniqueName("vexa_retry");
    std::error_code ignored;
    fs::remove_all(base, ignored);
    ASSERT_TRUE(fs::create_directories(base / c.short_folder));
    ASSERT_TRUE(fs::copy_file(SelfExecutablePath(),
                              base / c.short_folder / "host.exe"));

    const std::string path = (base / c.long_folder / "host.exe").string() + " ";
    const char* const args[] = {"--vexa-child=win_exit_with", "7", nullptr};
    LogCapture log;
    std::unique_ptr<VexaProcess> process(VexaProcess::CreateVexaProcess(path.c_str(), args));
    ASSERT_NE(process, nullptr) << log.text();
    int exit_code = 0;
    EXPECT_TRUE(process->WaitForExit(kChildWaitMs, &exit_code));
    EXPECT_EQ(exit_code, 7);
    // Exactly one failed attempt was reported.
    const std::string text = log.text();
    const size_t first = text.find("CreateProcessA ");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("CreateProcessA ", first + 1), std::string::npos) << text;

    VexaProcess::DestroyVexaProcess(process.get(), true);

    // The launcher retries the same way, with the program path (which holds
    // a blank) quoted.
    std::unique_ptr<VexaProcess> launched = LaunchProcess(
        (base / c.long_folder / "host.exe").string(), {"--vexa-child=win_exit_with", "8"});
    ASSERT_NE(launched, nullptr);
    EXPECT_TRUE(launched->WaitForExit(kChildWaitMs, &exit_code));
    EXPECT_EQ(exit_code, 8);
    launched.reset();
    fs::remove_all(base, ignored);
  }
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor
