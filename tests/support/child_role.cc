// The program-wide table of child roles.
#include "tests/support/child_role.h"

#include <map>

namespace talvor {
namespace vexa {
namespace test {
namespace {

// A function-local table, so that registrations from any translation unit's
// static initialisers find it constructed.
std::map<std::string, ChildRoleFunction>& Roles() {
  static std::map<std::string, ChildRoleFunction> roles;
  return roles;
}

}  // namespace

bool RegisterChildRole(const char* name, ChildRoleFunction function) {
  return Roles().emplace(name, function).second;
}

ChildRoleFunction FindChildRole(const std::string& name) {
  const auto it = Roles().find(name);
  return it == Roles().end() ? nullptr : it->second;
}

}  // namespace test
}  // namespace vexa
}  // namespace talvor
