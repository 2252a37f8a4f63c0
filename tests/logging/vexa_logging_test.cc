// Log output as a real process writes it: whole lines in the default format,
// debug statements dropped before formatting, whole lines from concurrent
// threads, and logging that keeps working while the process exits.
#include "base/internal/logging/vexa_logging.h"

#include <gtest/gtest.h>
#include <spdlog/details/os.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/launched_child.h"
#include "tests/support/child_role.h"

namespace talvor {
namespace vexa {
namespace test {
namespace {


constexpr std::chrono::seconds kChildTimeout(30);

// Splits captured output into lines; every line must end in the platform's
// line ending, including the last.
std::vector<std::string> SplitLines(const std::string& output) {
  const std::string eol = spdlog::details::os::default_eol;
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < output.size()) {
    const size_t end = output.find(eol, start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated last line: " << output.substr(start);
      break;
    }
    lines.push_back(output.substr(start, end - start));
    start = end + eol.size();
  }
  return lines;
}

// The library's default pattern: "[date time.millis] [level] message", with
// no logger name (the default logger's name is empty) and no source field.
const std::regex kDefaultLine(
    R"(^\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}\] \[([a-z]+)\] (.*)$)");

// Line numbers of the statements in the role below, read by the test.
int g_info_line = 0;
int g_pointer_line = 0;
int g_error_line = 0;

void WriteCatalogueLines() {
  const char payload[] = "abc";
  g_info_line = __LINE__ + 1;
  VEXA_LOG_INFO("talvor::vexa::rtc::VexaRtcMain::OnMessageReceived", "cmd {} payload {} len {}", 3u, payload, 3);
  VEXA_LOG_DEBUG("talvor::vexa::VexaIpc::Listen", "id {}", payload);
  g_pointer_line = __LINE__ + 1;
  VEXA_LOG_INFO("talvor::vexa::VexaProcessWin::Monitor", "process {} pid {}", reinterpret_cast<void*>(0x1234), 77);
  g_error_line = __LINE__ + 1;
  VEXA_LOG_ERROR("talvor::vexa::VexaIpc::Listen", "create {}", -1);
}

VEXA_CHILD_ROLE(catalogue_lines) {
  WriteCatalogueLines();
  return 0;
}

TEST(VexaLoggingTest, WritesWholeLinesInTheDefaultFormat) {
  LaunchedChild child;
  ASSERT_TRUE(child.StartRole("catalogue_lines", {}, LaunchedChild::kCollectOutput));
  ASSERT_TRUE(child.WaitForExit(kChildTimeout));
  ASSERT_EQ(child.exit_code(), 0);
  EXPECT_EQ(child.standard_error(), "");

  // Run the statements here only to learn their line numbers (same program),
  // with the logger silenced.
  spdlog::logger* const logger = talvor::vexa::logging::DefaultLogger();
  const spdlog::level::level_enum level = logger->level();
  logger->set_level(spdlog::level::off);
  WriteCatalogueLines();
  logger->set_level(level);
  const std::string file = __FILE__;
  const struct {
    const char* level;
    std::string message;
  } kExpected[] = {
      {"info", file + ":" + std::to_string(g_info_line) +
                   " talvor::vexa::rtc::VexaRtcMain::OnMessageReceived cmd 3 payload abc len 3"},
      {"info", file + ":" + std::to_string(g_pointer_line) +
                   " talvor::vexa::VexaProcessWin::Monitor process 0x1234 pid 77"},
      {"error", file + ":" + std::to_string(g_error_line) +
                    " talvor::vexa::VexaIpc::Listen create -1"},
  };
  // The debug statement between them writes nothing at the default level.
  const std::vector<std::string> lines = SplitLines(child.standard_output());
  ASSERT_EQ(lines.size(), std::size(kExpected)) << child.standard_output();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i], match, kDefaultLine)) << lines[i];
    EXPECT_EQ(match[1].str(), kExpected[i].level);
    EXPECT_EQ(match[2].str(), kExpected[i].message);
  }
}

constexpr int kLinesPerThread = 1500;

VEXA_CHILD_ROLE(two_threads) {
  // A long message makes a torn write likely if the sink did not lock.
  const std::string filler(300, 'x');
  std::atomic<int> ready{0};
  auto write = [&](int thread) {
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    for (int i = 0; i < kLinesPerThread; ++i) {
      VEXA_LOG_INFO("talvor::vexa::VexaIpc::Run", "thread {} line {} {} end", thread, i,
                    filler.c_str());
    }
  };
  std::thread first(write, 1);
  std::thread second(write, 2);
  first.join();
  second.join();
  return 0;
}

TEST(VexaLoggingTest, TwoThreadsLoggingAtOnceWriteWholeLines) {
  LaunchedChild child;
  ASSERT_TRUE(child.StartRole("two_threads", {}, LaunchedChild::kCollectOutput));
  ASSERT_TRUE(child.WaitForExit(kChildTimeout));
  ASSERT_EQ(child.exit_code(), 0);

  const std::regex message(
      R"(^.+:[0-9]+ talvor::vexa::VexaIpc::Run thread ([12]) line ([0-9]+) x{300} end$)");
  int next[3] = {0, 0, 0};  // next expected line number per thread
  int bad_lines = 0;
  for (const std::string& line : SplitLines(child.standard_output())) {
    std::smatch outer, inner;
    std::string text;
    if (std::regex_match(line, outer, kDefaultLine)) text = outer[2].str();
    if (!std::regex_match(text, inner, message)) {
      if (++bad_lines <= 3) ADD_FAILURE() << "torn line: " << line;
      continue;
    }
    const int thread = std::stoi(inner[1].str());
    EXPECT_EQ(std::stoi(inner[2].str()), next[thread]) << "thread " << thread;
    next[thread] = std::stoi(inner[2].str()) + 1;
  }
  EXPECT_EQ(bad_lines, 0);
  EXPECT_EQ(next[1], kLinesPerThread);
  EXPECT_EQ(next[2], kLinesPerThread);
}

VEXA_CHILD_ROLE(log_during_exit) {
  // The thread is still logging while main returns and the static objects
  // (the logging library's registry among them) are destroyed.
  static std::atomic<int> written{0};
  std::thread([] {
    for (;;) {
      VEXA_LOG_INFO("talvor::vexa::VexaIpc::Run", "id {}", written.fetch_add(1));
    }
  }).detach();
  while (written.load() < 200) std::this_thread::yield();
  return 0;
}

TEST(VexaLoggingTest, ThreadLoggingWhileTheProcessExitsDoesNotCrashIt) {
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE(run);
    LaunchedChild child;
    ASSERT_TRUE(child.StartRole("log_during_exit", {}, LaunchedChild::kCollectOutput));
    ASSERT_TRUE(child.WaitForExit(kChildTimeout));
    // A crash reports 128 + the signal's number.
    EXPECT_EQ(child.exit_code(), 0) << child.standard_error();
  }
}

// A value whose formatting is counted.
struct Counted {
  int value;
};
std::atomic<int> g_formatted{0};

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor

template <>
struct fmt::formatter<talvor::vexa::test::Counted> : fmt::formatter<int> {
  template <typename Context>
  auto format(const talvor::vexa::test::Counted& counted, Context& context) const {
    talvor::vexa::test::g_formatted.fetch_add(1);
    return fmt::formatter<int>::format(counted.value, context);
  }
};

namespace talvor {
namespace vexa {
namespace test {
namespace {

VEXA_CHILD_ROLE(count_formatting) {
  VEXA_LOG_DEBUG("talvor::vexa::VexaIpc::Listen", "id {}", Counted{1});
  const int after_debug = g_formatted.load();
  VEXA_LOG_INFO("talvor::vexa::VexaIpc::Listen", "id {}", Counted{2});
  const int after_info = g_formatted.load();
  // 0: the dropped statement formatted nothing; the written one formatted once.
  return after_debug == 0 && after_info == 1 ? 0 : 10 + after_debug * 3 + after_info;
}

TEST(VexaLoggingTest, DroppedDebugStatementDoesNotFormatItsValues) {
  LaunchedChild child;
  ASSERT_TRUE(child.StartRole("count_formatting", {}, LaunchedChild::kCollectOutput));
  ASSERT_TRUE(child.WaitForExit(kChildTimeout));
  EXPECT_EQ(child.exit_code(), 0);
  const std::vector<std::string> lines = SplitLines(child.standard_output());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" talvor::vexa::VexaIpc::Listen id 2"), std::string::npos);
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor
