// Helpers of the process tests: launching this program in a child role with
// the launcher under test, recording exit callbacks, and a file gate that
// keeps a child running until the test opens it.
#ifndef TESTS_PROCESS_VEXA_PROCESS_TEST_UTIL_H_
#define TESTS_PROCESS_VEXA_PROCESS_TEST_UTIL_H_

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/internal/process/vexa_process.h"
#include "tests/support/wait_bound.h"

namespace talvor {
namespace vexa {
namespace test {

// Starts this test program in `role` through the launcher (LaunchProcess).
VexaProcess* LaunchRole(const std::string& role,
                        const std::vector<std::string>& args);
// The same through the published CreateVexaProcess. The path ends with a
// blank so that it does not run into the role argument.
VexaProcess* CreateRole(const std::string& role,
                        const std::vector<std::string>& args);

// Argument lists that the role "expect_case" compares its arguments with,
// by index: each must arrive whole, byte for byte.
const std::vector<std::vector<std::string>>& ArgumentCases();

// Platform facts of a failed launch: the system call named in each error
// line, and how many attempts CreateVexaProcess makes (Windows retries with
// the short folder name).
extern const char* const kLaunchCallName;
extern const size_t kCreateAttempts;

// Owns a launched process; kills it if the test ends early.
struct ProcessGuard {
  explicit ProcessGuard(VexaProcess* process) : process(process) {}
  ~ProcessGuard() {
    if (process) VexaProcess::DestroyVexaProcess(process.get(), true);
  }
  std::unique_ptr<VexaProcess> process;
};

// Records the objects exit callbacks receive. The state is shared with the
// callbacks, so a monitor thread that outlives a failed test stays safe.
class ExitRecorder {
 public:
  VexaProcessExitCallback Callback();
  // Waits (bounded) until at least `count` callbacks have run.
  [[nodiscard]] bool WaitForCalls(size_t count);
  std::vector<VexaProcess*> calls() const;

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<VexaProcess*> calls;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A file path that a child role waits for; Open creates the file.
class Gate {
 public:
  Gate();
  ~Gate();
  const std::string& path() const { return path_; }
  void Open();

 private:
  std::string path_;
};

}  // namespace test
}  // namespace vexa
}  // namespace talvor

#endif  // TESTS_PROCESS_VEXA_PROCESS_TEST_UTIL_H_
