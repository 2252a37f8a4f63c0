// The one bound for every wait of a test on another process or thread: a
// wait that reaches it is a hang, reported as a failure.
#ifndef TESTS_SUPPORT_WAIT_BOUND_H_
#define TESTS_SUPPORT_WAIT_BOUND_H_

#include <chrono>

namespace talvor {
namespace vexa {
namespace test {

inline constexpr std::chrono::seconds kWaitBound{20};
inline constexpr int kWaitBoundMs = 20000;

}  // namespace test
}  // namespace vexa
}  // namespace talvor

#endif  // TESTS_SUPPORT_WAIT_BOUND_H_
