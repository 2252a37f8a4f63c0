// main() of every test program that has child roles: runs the role named by
// "--vexa-child=<role>", or else the program's GoogleTest cases.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/child_role.h"

int main(int argc, char** argv) {
  const size_t flag_length = std::strlen(talvor::vexa::test::kChildRoleFlag);
  if (argc >= 2 &&
      std::strncmp(argv[1], talvor::vexa::test::kChildRoleFlag, flag_length) == 0) {
    const std::string role(argv[1] + flag_length);
    const talvor::vexa::test::ChildRoleFunction function =
        talvor::vexa::test::FindChildRole(role);
    if (function == nullptr) {
      std::fprintf(stderr, "unknown child role \"%s\"\n", role.c_str());
      return 125;
    }
    // The role sees only the arguments after the flag; argv[argc] stays null.
    return function(argc - 2, argv + 2);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
