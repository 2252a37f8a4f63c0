// The command-line text a launch builds from a program path and arguments,
// the short-folder rewriting of its retry, and the split into words.
#ifndef BASE_INTERNAL_PROCESS_VEXA_PROCESS_COMMAND_LINE_H_
#define BASE_INTERNAL_PROCESS_VEXA_PROCESS_COMMAND_LINE_H_

#include <string>
#include <vector>

namespace talvor {
namespace vexa {

// The path, then each argument followed by one blank. No blank goes between
// the path and the first argument (a caller that wants one ends the path with
// it), and nothing is quoted or escaped. A null path counts as empty text, a
// null `args` as no arguments; `args` otherwise ends with a null entry.
[[nodiscard]] std::string BuildVexaCommandLine(const char* path,
                                               const char* const* args);

// The text of the second launch attempt: the first "Program Files (x86)"
// becomes "Progra~2"; if there is none, the first "Program Files" becomes
// "Progra~1"; otherwise the text is unchanged. Case-sensitive.
[[nodiscard]] std::string ShortenProgramFilesFolder(const std::string& command_line);

// The words of a command line separated by blanks; runs of blanks separate
// like one, and leading or trailing blanks give no empty word. Nothing else
// is interpreted: quotes and backslashes are ordinary characters.
[[nodiscard]] std::vector<std::string> SplitVexaCommandLine(
    const std::string& command_line);

}  // namespace vexa
}  // namespace talvor

#endif  // BASE_INTERNAL_PROCESS_VEXA_PROCESS_COMMAND_LINE_H_
