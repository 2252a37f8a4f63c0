// Bounded runs for the engine library's tests.
#include "engine_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <future>

namespace talvor {
namespace vexa {
namespace test {

void RunBounded(const char* what, const std::function<void()>& body) {
  std::packaged_task<void()> task(body);
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  if (done.wait_for(kWaitLimit) != std::future_status::ready) {
    std::fprintf(stderr, "FAILED: %s did not finish within the time limit (deadlock)\n", what);
    std::fflush(stderr);
    std::_Exit(1);
  }
  runner.join();
  done.get();
}

}  // namespace test
}  // namespace vexa
}  // namespace talvor
