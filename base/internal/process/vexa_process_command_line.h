// Command-line texts: the published form CreateVexaProcess builds from a
// path and arguments, the short-folder rewriting of its retry, the split into
// words, and the quoted form the launcher builds for Windows.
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

// One Windows command line that the C runtime splits back into exactly
// `program` and `arguments`: the program in double quotes when it holds a
// blank or tab (a Windows path holds no quote), then each argument after one
// blank, quoted when it is empty or holds a blank, tab, line break or double
// quote. Inside quotes a double quote becomes \" and the backslashes just
// before a double quote or the closing quote are doubled; other backslashes
// stay as they are.
[[nodiscard]] std::string QuoteWindowsCommandLine(const std::string& program,
                                                  const std::vector<std::string>& arguments);

}  // namespace vexa
}  // namespace talvor

#endif  // BASE_INTERNAL_PROCESS_VEXA_PROCESS_COMMAND_LINE_H_
