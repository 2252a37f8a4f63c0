// Command-line text building, the short-folder retry rewriting and the word
// split, as tables of cases.
#include "base/internal/process/vexa_process_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvor {
namespace vexa {
namespace test {
namespace {

TEST(VexaCommandLineBuildTest, JoinsPathAndArgumentsWithoutQuoting) {
  const char* const none[] = {nullptr};
  const char* const a[] = {"a", nullptr};
  const char* const ab[] = {"a", "b", nullptr};
  const char* const odd[] = {"\"q r\"", "$HOME", "", "x\\y", nullptr};
  struct Case {
    const char* path;
    const char* const* args;
    std::string expected;
  };
  const Case cases[] = {
      {"C:\\Tools\\host.exe ", ab, "C:\\Tools\\host.exe a b "},
      // No blank between path and first argument: they run together.
      {"C:\\Tools\\host.exe", a, "C:\\Tools\\host.exea "},
      {"C:\\Tools\\host.exe", none, "C:\\Tools\\host.exe"},
      {"C:\\Tools\\host.exe", nullptr, "C:\\Tools\\host.exe"},
      {"", none, ""},
      {nullptr, none, ""},
      {"", a, "a "},
      // An empty argument still gets its blank; nothing is escaped.
      {"p ", odd, "p \"q r\" $HOME  x\\y "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildVexaCommandLine(c.path, c.args), c.expected)
        << "path " << (c.path != nullptr ? c.path : "(null)");
  }
}

TEST(VexaCommandLineShortenTest, ReplacesOnlyTheFirstLongFolderName) {
  struct Case {
    std::string in;
    std::string expected;
  };
  const Case cases[] = {
      {"C:\\Program Files (x86)\\App\\host.exe a ", "C:\\Progra~2\\App\\host.exe a "},
      {"C:\\Program Files\\App\\host.exe a ", "C:\\Progra~1\\App\\host.exe a "},
      // The (x86) name wins wherever it stands; the other one stays.
      {"C:\\Program Files (x86)\\a C:\\Program Files\\b",
       "C:\\Progra~2\\a C:\\Program Files\\b"},
      {"C:\\Program Files\\a C:\\Program Files (x86)\\b",
       "C:\\Program Files\\a C:\\Progra~2\\b"},
      {"Program Files (x86) Program Files (x86)", "Progra~2 Program Files (x86)"},
      {"Program Files Program Files", "Progra~1 Program Files"},
      // An unfinished (x86) name is the short one followed by text.
      {"Program Files (x86", "Progra~1 (x86"},
      // Case-sensitive: a lower-case form is left alone.
      {"C:\\program files (x86)\\host.exe", "C:\\program files (x86)\\host.exe"},
      {"C:\\PROGRAM FILES\\host.exe", "C:\\PROGRAM FILES\\host.exe"},
      {"/usr/bin/host ", "/usr/bin/host "},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShortenProgramFilesFolder(c.in), c.expected) << c.in;
  }
}

TEST(VexaCommandLineSplitTest, SplitsAtBlanksOnly) {
  struct Case {
    std::string in;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"/bin/host", {"/bin/host"}},
      {"/bin/host a b ", {"/bin/host", "a", "b"}},
      {"  /bin/host   a  ", {"/bin/host", "a"}},
      // Quotes, backslashes, tabs and shell characters are ordinary text.
      {"p \"q r\" 'x' $HOME *;| a\\ b\tc",
       {"p", "\"q", "r\"", "'x'", "$HOME", "*;|", "a\\", "b\tc"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitVexaCommandLine(c.in), c.expected) << c.in;
  }
}

// Each case is written as the C runtime's splitting rules read it back.
TEST(VexaCommandLineQuoteTest, QuotesOnlyWhatTheRuntimeWouldSplitOrUnescape) {
  struct Case {
    std::string program;
    std::vector<std::string> arguments;
    std::string expected;
  };
  const Case cases[] = {
      {"C:\\host.exe", {}, "C:\\host.exe"},
      {"C:\\Program Files\\host.exe", {"id:a"}, "\"C:\\Program Files\\host.exe\" id:a"},
      {"h", {"a b", "", "c"}, "h \"a b\" \"\" c"},
      // Backslashes are literal unless they precede a double quote.
      {"h", {"a\\b", "a\\\\b"}, "h a\\b a\\\\b"},
      {"h", {"say \"hi\""}, "h \"say \\\"hi\\\"\""},
      {"h", {"q\"", "s\\\"x"}, "h \"q\\\"\" \"s\\\\\\\"x\""},
      // Backslashes before the closing quote are doubled.
      {"h", {"end \\", "d \\\\"}, "h \"end \\\\\" \"d \\\\\\\\\""},
      {"h", {"tab\there", "%PATH%", "^&|<>"}, "h \"tab\there\" %PATH% ^&|<>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteWindowsCommandLine(c.program, c.arguments), c.expected) << c.expected;
  }
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor
