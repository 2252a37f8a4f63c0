// ScopedEnvironment: an environment variable of the test program, and so of
// the programs it starts, set or unset while the object lives; the
// destructor restores what was there before.
//
//   const talvor::vexa::test::ScopedEnvironment display("DISPLAY", server.display_name());
//   const talvor::vexa::test::ScopedEnvironment no_wayland("WAYLAND_DISPLAY");  // unset
#ifndef TESTS_SUPPORT_SCOPED_ENVIRONMENT_H_
#define TESTS_SUPPORT_SCOPED_ENVIRONMENT_H_

#include <stdlib.h>

#include <string>

namespace talvor {
namespace vexa {
namespace test {

// The C runtime's ways to set and unset a variable of the process.
inline void SetProcessVariable(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

inline void UnsetProcessVariable(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");  // an empty value removes the variable
#else
  unsetenv(name);
#endif
}

class ScopedEnvironment {
 public:
  // Unsets `name`.
  explicit ScopedEnvironment(const char* name) : name_(name) {
    Save();
    UnsetProcessVariable(name_);
  }
  // Sets `name` to `value`.
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    Save();
    SetProcessVariable(name_, value.c_str());
  }
  ~ScopedEnvironment() {
    if (had_) {
      SetProcessVariable(name_, old_.c_str());
    } else {
      UnsetProcessVariable(name_);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  void Save() {
    const char* const old = getenv(name_);
    had_ = old != nullptr;
    if (had_) old_ = old;
  }

  const char* name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace test
}  // namespace vexa
}  // namespace talvor

#endif  // TESTS_SUPPORT_SCOPED_ENVIRONMENT_H_
