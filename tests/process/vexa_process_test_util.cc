// Helpers of the process tests and the child roles they launch.
#include "tests/process/vexa_process_test_util.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/internal/process/vexa_process_launcher.h"
#include "tests/support/launched_child.h"
#include "tests/support/child_role.h"
#include "tests/support/unique_name.h"

namespace talvor {
namespace vexa {
namespace test {

VexaProcess* LaunchRole(const std::string& role,
                        const std::vector<std::string>& args) {
  std::vector<std::string> all{std::string(kChildRoleFlag) + role};
  all.insert(all.end(), args.begin(), args.end());
  return LaunchProcess(SelfExecutablePath(), all).release();
}

const std::vector<std::vector<std::string>>& ArgumentCases() {
  static const std::vector<std::vector<std::string>> cases = {
      {"id:abc", "pid:12", "valueType:3"},
      {"a b", "", "c"},
      {"quote\"d", "back\\", "two\\\\", "slash\\\"q", "tab\there", "end \\"},
      {"'q'", "$HOME", "*", "a;b", "x\\y", "%PATH%", "^&|<>"},
  };
  return cases;
}

VexaProcess* CreateRole(const std::string& role,
                        const std::vector<std::string>& args) {
  const std::string path = SelfExecutablePath() + " ";
  const std::string flag = std::string(kChildRoleFlag) + role;
  std::vector<const char*> argv{flag.c_str()};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  return VexaProcess::CreateVexaProcess(path.c_str(), argv.data());
}

VexaProcessExitCallback ExitRecorder::Callback() {
  std::shared_ptr<State> state = state_;
  return [state](VexaProcess* process) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->calls.push_back(process);
    state->changed.notify_all();
  };
}

bool ExitRecorder::WaitForCalls(size_t count) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->changed.wait_for(lock, kWaitBound,
                                  [&] { return state_->calls.size() >= count; });
}

std::vector<VexaProcess*> ExitRecorder::calls() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->calls;
}

Gate::Gate()
    : path_((std::filesystem::temp_directory_path() /
             UniqueName("vexa_process_gate"))
                .string()) {
  std::filesystem::remove(path_);
}

Gate::~Gate() {
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

void Gate::Open() { std::ofstream(path_).put('1'); }

// argv[0]: the expected arguments joined by '|'; the rest: the arguments as
// received. Exit 0 when they match, 3 otherwise.
VEXA_CHILD_ROLE(expect_words) {
  if (argc < 1) return 3;
  std::string joined;
  for (int i = 1; i < argc; ++i) joined += (i > 1 ? "|" : "") + std::string(argv[i]);
  return joined == argv[0] ? 0 : 3;
}

// argv[0]: an index into ArgumentCases(); the rest: the arguments as
// received. Exit 0 when they are that case exactly, 3 otherwise.
VEXA_CHILD_ROLE(expect_case) {
  const auto& cases = ArgumentCases();
  if (argc < 1) return 3;
  const size_t index = static_cast<size_t>(std::atoi(argv[0]));
  if (index >= cases.size()) return 3;
  const std::vector<std::string> received(argv + 1, argv + argc);
  return received == cases[index] ? 0 : 3;
}

// Exits with the code given as argv[0].
VEXA_CHILD_ROLE(exit_with) { return argc == 1 ? std::atoi(argv[0]) : 3; }

// Runs until the file argv[0] exists; exit 0, or 4 when the bound passes.
VEXA_CHILD_ROLE(wait_for_file) {
  if (argc != 1) return 3;
  const auto deadline = std::chrono::steady_clock::now() + kWaitBound;
  while (!std::filesystem::exists(argv[0])) {
    if (std::chrono::steady_clock::now() > deadline) return 4;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

// Launches argv[0] with the arguments argv[1..]. Exit 0 when nothing was
// started, 100 + the launched program's exit code otherwise (6 if it hung).
VEXA_CHILD_ROLE(try_launch) {
  using talvor::vexa::VexaProcess;
  if (argc < 1) return 3;
  std::unique_ptr<VexaProcess> process(VexaProcess::CreateVexaProcess(argv[0], argv + 1));
  if (!process) return 0;
  int exit_code = -1;
  if (!process->WaitForExit(kWaitBoundMs, &exit_code)) {
    VexaProcess::DestroyVexaProcess(process.get(), true);
    return 6;
  }
  return 100 + exit_code;
}

}  // namespace test
}  // namespace vexa
}  // namespace talvor
