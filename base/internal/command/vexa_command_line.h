// VexaCommandLine: the process's argument vector as a table of "key:value"
// options and a list of bare arguments.
#ifndef BASE_INTERNAL_COMMAND_VEXA_COMMAND_LINE_H_
#define BASE_INTERNAL_COMMAND_VEXA_COMMAND_LINE_H_

#include <string>
#include <unordered_map>
#include <vector>

// Numeric option values are read with ParseDecimalInt32.
#include "base/internal/command/decimal_int32.h"

namespace talvor {
namespace vexa {

// Stores text only: it knows no option names and no types. An argument that
// holds a colon is an option whose key is the text before the first colon and
// whose value is the rest (either may be empty; a later argument with the same
// key replaces the value). Every other argument is appended whole to the
// argument list. argv[0], the program path, is never parsed, so the drive
// letter of a Windows path never becomes a key.
//
// Filled once on the main thread, read-only afterwards; there is no lock.
class VexaCommandLine {
 public:
  VexaCommandLine() = default;
  virtual ~VexaCommandLine() = default;

  // Adds the arguments argv[1] .. argv[argc - 1]; writes the argument count
  // and each argument as debug lines. Nothing is cleared, so a second call
  // adds to what the first stored. Rejects nothing.
  void Initialize(int argc, char** argv);

  // The value stored for `key` (exact bytes, case matters), or the empty text
  // when the key never appeared. Inserts nothing.
  std::string GetValue(const std::string& key) const;

  // True when `text` equals one of the bare arguments byte for byte.
  bool HasArgument(const std::string& text) const;

  // The collections themselves, for callers that list them.
  const std::unordered_map<std::string, std::string>& options() const {
    return options_;
  }
  const std::vector<std::string>& arguments() const { return arguments_; }

 private:
  std::unordered_map<std::string, std::string> options_;
  std::vector<std::string> arguments_;
};

}  // namespace vexa
}  // namespace talvor

#endif  // BASE_INTERNAL_COMMAND_VEXA_COMMAND_LINE_H_
