// Child roles: named entry points that let a test program relaunch itself as
// the other side of a cross-process test.
//
// A test program that links vexa_test_main (instead of GoogleTest's main)
// starts like this: when its first argument is "--vexa-child=<role>", it runs
// the role registered under that name and exits with the role's return value;
// GoogleTest is not initialised and no test runs. Otherwise it runs its tests.
//
//   VEXA_CHILD_ROLE(write_lines) {
//     // argc/argv hold only the extra arguments given after the role flag:
//     // argv[0] is the first extra argument, argv[argc] is null.
//     return argc == 1 ? 0 : 2;
//   }
//
// A role name is a plain identifier. Roles are launched with
// talvor::vexa::test::LaunchedChild::StartRole (launched_child.h).
#ifndef TESTS_SUPPORT_CHILD_ROLE_H_
#define TESTS_SUPPORT_CHILD_ROLE_H_

#include <string>

namespace talvor {
namespace vexa {
namespace test {

using ChildRoleFunction = int (*)(int argc, char** argv);

// The argument that selects a role: "--vexa-child=" followed by the name.
inline constexpr const char kChildRoleFlag[] = "--vexa-child=";

// Adds a role to the program's table. Called by VEXA_CHILD_ROLE during static
// initialisation; a second role of the same name replaces nothing and makes
// the call return false.
bool RegisterChildRole(const char* name, ChildRoleFunction function);

// The role registered under the name, or null.
ChildRoleFunction FindChildRole(const std::string& name);

}  // namespace test
}  // namespace vexa
}  // namespace talvor

#define VEXA_CHILD_ROLE(name)                                               \
  static int VexaChildRole_##name(int argc, char** argv);                   \
  [[maybe_unused]] static const bool vexa_child_role_registered_##name =    \
      ::talvor::vexa::test::RegisterChildRole(#name, &VexaChildRole_##name);        \
  static int VexaChildRole_##name([[maybe_unused]] int argc,                \
                                  [[maybe_unused]] char** argv)

#endif  // TESTS_SUPPORT_CHILD_ROLE_H_
