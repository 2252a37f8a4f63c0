// Names for per-test system objects (shared-memory segments and the like).
#ifndef TESTS_SUPPORT_UNIQUE_NAME_H_
#define TESTS_SUPPORT_UNIQUE_NAME_H_

#include <string>

namespace talvor {
namespace vexa {
namespace test {

// "<prefix>_<pid>_<n>": the process id keeps concurrently running test
// programs apart, the counter (starting at 1, thread-safe) the names made in
// one process. Only the prefix's own characters and [0-9_] are added.
std::string UniqueName(const std::string& prefix);

}  // namespace test
}  // namespace vexa
}  // namespace talvor

#endif  // TESTS_SUPPORT_UNIQUE_NAME_H_
