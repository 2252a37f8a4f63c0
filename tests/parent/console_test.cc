// vexa-share's console: on a terminal, lines go above the live line and the
// live line is drawn again below them; elsewhere every text is a plain line.
#include "parent/vexa_share/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace talvor {
namespace vexa {
namespace test {
namespace {

using talvor::vexa::parent::Console;
using talvor::vexa::parent::EscapeControlBytes;

// What a sequence of calls writes.
std::string Written(bool terminal, void (*calls)(Console*)) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return "no temporary file";
  {
    Console console(file, terminal);
    calls(&console);
  }
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(file);
  return text;
}

TEST(Console, LinesGoAboveTheLiveLineOnATerminalOnly) {
  auto calls = [](Console* console) {
    console->PrintLine("first");
    console->ShowProgress("frames 1");
    console->PrintLine("host line");
    console->ShowProgress("frames 2");
    console->EndProgress();
    console->PrintLine("summary");
  };
  EXPECT_EQ(Written(true, calls),
            "first\n"
            "\r\033[Kframes 1"
            "\r\033[Khost line\nframes 1"
            "\r\033[Kframes 2"
            "\n"
            "summary\n");
  EXPECT_EQ(Written(false, calls), "first\nframes 1\nhost line\nframes 2\nsummary\n");
}

TEST(Console, ControlBytesOfForeignTextAreEscaped) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain text\twith tab", "plain text\twith tab"},
      {"cursor\r\033[2Jcleared", "cursor\\x0d\\x1b[2Jcleared"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f and \xc3\xa9", "del\\x7f and \xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControlBytes(c.in), c.out);
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor
