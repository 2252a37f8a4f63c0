// VexaCommandLine: how arguments become options and bare arguments, and the
// debug lines written while parsing.
#include "base/internal/command/vexa_command_line.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/internal/logging/vexa_logging.h"

namespace talvor {
namespace vexa {
namespace test {
namespace {

using Options = std::map<std::string, std::string>;
using Arguments = std::vector<std::string>;

// Holds argument texts and hands out the char** that main would get.
class Argv {
 public:
  // The pointers are taken from the member args_, not from the parameter, which has been moved
  // from. They point into this object's own strings, so a copied Argv would still point at the
  // strings of its source.
  explicit Argv(std::vector<std::string> args) : args_(std::move(args)) {
    // For an empty string, &arg[0] is the address of its terminator, so the argument "" arrives as
    // a valid empty C string.
    for (std::string& arg : args_) pointers_.push_back(&arg[0]);
    // As for a real main, argv[argc] is null. argc() counts args_ and so leaves this entry out; an
    // empty list gives argc 0 and an array holding just the null.
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(args_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> args_;
  std::vector<char*> pointers_;
};

// Copying into a std::map puts the keys in a fixed order, so comparisons do not depend on the
// order in which options() iterates.
Options SortedOptions(const VexaCommandLine& command_line) {
  return Options(command_line.options().begin(), command_line.options().end());
}

// The first element is skipped as the program path, even with a colon in it. Each later one is
// split at its first colon, so "a:b:c" becomes key "a" with value "b:c"; without a colon it is
// kept whole as a bare argument.
TEST(VexaCommandLineTest, SplitsArgumentsIntoOptionsAndBareArguments) {
  const struct {
    const char* name;
    Arguments argv;
    Options options;
    Arguments arguments;
  } kCases[] = {
      {"no arguments at all", {}, {}, {}},
      {"program path only", {"/bin/host"}, {}, {}},
      {"program path with a colon is not parsed", {"C:\\host.exe"}, {}, {}},
      {"key and value", {"p", "id:abc"}, {{"id", "abc"}}, {}},
      {"empty value", {"p", "id:"}, {{"id", ""}}, {}},
      {"empty key", {"p", ":abc"}, {{"", "abc"}}, {}},
      {"value keeps further colons", {"p", "a:b:c"}, {{"a", "b:c"}}, {}},
      {"last occurrence wins", {"p", "id:one", "x", "id:two"}, {{"id", "two"}}, {"x"}},
      {"keys keep case and dashes", {"p", "ID:abc", "-id:def"}, {{"ID", "abc"}, {"-id", "def"}}, {}},
      {"blanks are part of key and value", {"p", " id : v "}, {{" id ", " v "}}, {}},
      {"equals sign is a bare argument", {"p", "id=abc"}, {}, {"id=abc"}},
      {"bare arguments keep order and repeats",
       {"p", "verbose", "b", "verbose", ""},
       {},
       {"verbose", "b", "verbose", ""}},
      {"host options",
       {"C:\\Program Files\\host.exe", "id:ipc7", "pid:1234", "valueType:3"},
       {{"id", "ipc7"}, {"pid", "1234"}, {"valueType", "3"}},
       {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Argv argv(c.argv);
    // A new object for each case, because Initialize adds to what is already there.
    VexaCommandLine command_line;
    command_line.Initialize(argv.argc(), argv.argv());
    EXPECT_EQ(SortedOptions(command_line), c.options);
    EXPECT_EQ(command_line.arguments(), c.arguments);
  }
}

TEST(VexaCommandLineTest, LookupsCompareExactBytesAndInsertNothing) {
  // "empty:" is stored with an empty value, and GetValue also returns an empty string for an
  // absent key. Only options() tells the two apart.
  Argv argv({"p", "id:abc", "verbose", "empty:"});
  VexaCommandLine command_line;
  command_line.Initialize(argv.argc(), argv.argv());

  const struct {
    const char* key;
    const char* value;
  } kValues[] = {{"id", "abc"}, {"ID", ""}, {"id ", ""}, {"empty", ""},
                 {"verbose", ""}, {"pid", ""}, {"", ""}};
  for (const auto& c : kValues) {
    EXPECT_EQ(command_line.GetValue(c.key), c.value) << "key \"" << c.key << "\"";
  }
  // Five of the seven keys looked up are absent. A lookup through operator[] of a map would have
  // added them and raised the count from 2 to 7.
  EXPECT_EQ(command_line.options().size(), 2u) << "GetValue inserted a key";

  const struct {
    const char* text;
    bool present;
  } kArguments[] = {{"verbose", true}, {"Verbose", false}, {"verbos", false},
                    {"verbose ", false}, {"id:abc", false}, {"", false}};
  // "id:abc" is not found because it was taken as an option; an argument lands in one of the two
  // collections, never in both.
  for (const auto& c : kArguments) {
    EXPECT_EQ(command_line.HasArgument(c.text), c.present) << "text \"" << c.text << "\"";
  }
}

// Options merge by key, so the later "id" replaces the earlier one and "pid" is added. Bare
// arguments are appended without removing duplicates, which is why "a" appears twice.
TEST(VexaCommandLineTest, SecondInitializeAddsToTheFirst) {
  Argv first({"p", "id:one", "a"});
  Argv second({"q", "id:two", "pid:5", "a"});
  VexaCommandLine command_line;
  command_line.Initialize(first.argc(), first.argv());
  command_line.Initialize(second.argc(), second.argv());
  EXPECT_EQ(SortedOptions(command_line), (Options{{"id", "two"}, {"pid", "5"}}));
  EXPECT_EQ(command_line.arguments(), (Arguments{"a", "a"}));
}

// Adds a sink that records bare messages to the default logger and sets the
// given level; restores sinks and level afterwards.
class LogCapture {
 public:
  explicit LogCapture(spdlog::level::level_enum level)
      : logger_(logging::DefaultLogger()), old_level_(logger_->level()) {
    // The sink keeps a reference to stream_, so it has to leave the logger before this object's
    // members are destroyed.
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
    // The pattern is set on this sink alone; the logger's other sinks keep their format.
    sink->set_pattern("%v");
    logger_->sinks().push_back(sink);
    logger_->set_level(level);
  }
  ~LogCapture() {
    // Removes the last sink, which is the one added here only if captures end in reverse order and
    // nothing else has appended a sink meanwhile.
    logger_->sinks().pop_back();
    logger_->set_level(old_level_);
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(stream_.str());
    for (std::string line; std::getline(in, line);) {
      // spdlog ends lines with "\r\n" on Windows, and getline removes only the "\n".
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }

 private:
  std::ostringstream stream_;
  spdlog::logger* logger_;
  // Must stay declared after logger_: members are initialised in declaration order, and this one
  // is read through that pointer.
  spdlog::level::level_enum old_level_;
};

TEST(VexaCommandLineTest, WritesArgumentCountAndEachArgumentAtDebugLevel) {
  const struct {
    const char* name;
    spdlog::level::level_enum level;
    Arguments argv;
    std::vector<std::string> messages;  // after "<file>:<line> <function> "
  } kCases[] = {
      {"debug level", spdlog::level::debug, {"p", "id:x", "verbose"},
       {"argc 3", "index 1 arg id:x", "index 2 arg verbose"}},
      {"program path only", spdlog::level::debug, {"C:\\host.exe"}, {"argc 1"}},
      {"no arguments", spdlog::level::debug, {}, {"argc 0"}},
      {"info level drops every line", spdlog::level::info, {"p", "id:x"}, {}},
  };
  // Group 3 is the message that gets compared. The source line number only has to be digits, so
  // edits to the parser do not break the test.
  const std::regex prefix(
      R"(^(.+vexa_command_line\.cc):([0-9]+) talvor::vexa::VexaCommandLine::Initialize (.*)$)");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    {
      // The inner block ends the capture before the checks run, so the logger is restored even
      // when an ASSERT returns early. The lines are copied out first.
      LogCapture capture(c.level);
      Argv argv(c.argv);
      VexaCommandLine command_line;
      command_line.Initialize(argv.argc(), argv.argv());
      lines = capture.Lines();
    }
    // Has to be an ASSERT, since the loop indexes c.messages by the position in lines.
    ASSERT_EQ(lines.size(), c.messages.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      std::smatch match;
      ASSERT_TRUE(std::regex_match(lines[i], match, prefix)) << lines[i];
      EXPECT_EQ(match[3].str(), c.messages[i]);
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor
