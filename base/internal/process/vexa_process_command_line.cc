// Command-line text building, short-folder rewriting, word splitting and
// Windows quoting.
#include "base/internal/process/vexa_process_command_line.h"

namespace talvor {
namespace vexa {
namespace {

// Pure text transformations with no shared state, in two families. The published form joins path
// and arguments unquoted and is split at blanks, so argument boundaries can be lost: the argument
// "a b" comes apart at its blank. The Windows form quotes each argument that needs it, so the
// boundaries survive.
bool ReplaceFirst(std::string& text, const std::string& from, const char* to) {
  const std::string::size_type at = text.find(from);
  if (at == std::string::npos) return false;
  text.replace(at, from.size(), to);
  return true;
}

}  // namespace

std::string BuildVexaCommandLine(const char* path, const char* const* args) {
  std::string command_line = path != nullptr ? path : "";
  if (args == nullptr) return command_line;
  for (const char* const* arg = args; *arg != nullptr; ++arg) {
    command_line += *arg;
    command_line += ' ';
  }
  return command_line;
}

std::string ShortenProgramFilesFolder(const std::string& command_line) {
  std::string shortened = command_line;
  // The longer name goes first because the shorter one is its prefix: tried the other way round,
  // "Program Files (x86)" would become "Progra~1 (x86)".
  if (!ReplaceFirst(shortened, "Program Files (x86)", "Progra~2")) {
    ReplaceFirst(shortened, "Program Files", "Progra~1");
  }
  return shortened;
}

std::vector<std::string> SplitVexaCommandLine(const std::string& command_line) {
  std::vector<std::string> words;
  std::string::size_type start = 0;
  while (start < command_line.size()) {
    const std::string::size_type blank = command_line.find(' ', start);
    const std::string::size_type end =
        blank == std::string::npos ? command_line.size() : blank;
    // In a run of two blanks the second is found at start itself, so end equals start and no empty
    // word is stored.
    if (end > start) words.push_back(command_line.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

namespace {

void AppendQuotedArgument(const std::string& argument, std::string* line) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
    *line += argument;
    return;
  }
  *line += '"';
  // Backslashes are held back as a count until the next character shows whether they need
  // doubling: for one backslash and then a quote, 2 * 1 + 1 = 3 backslashes are written before the
  // quote.
  size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only before a double quote.
    line->append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    *line += c;
  }
  // The closing quote follows: the backslashes before it are doubled.
  line->append(2 * backslashes, '\\');
  *line += '"';
}

}  // namespace

std::string QuoteWindowsCommandLine(const std::string& program,
                                    const std::vector<std::string>& arguments) {
  // The program name is read up to the next quote, without escapes.
  std::string line = program.find_first_of(" \t") == std::string::npos
                         ? program
                         : '"' + program + '"';
  for (const std::string& argument : arguments) {
    line += ' ';
    AppendQuotedArgument(argument, &line);
  }
  return line;
}

}  // namespace vexa
}  // namespace talvor
