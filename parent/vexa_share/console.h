// The terminal side of vexa-share: one live progress line at the bottom of a
// terminal with other lines printed above it, or plain lines when the output
// is a file or a pipe.
#ifndef PARENT_VEXA_SHARE_CONSOLE_H_
#define PARENT_VEXA_SHARE_CONSOLE_H_

#include <cstdio>
#include <mutex>
#include <string>

namespace talvor {
namespace vexa {
namespace parent {

// Text from another process made safe for a terminal: control bytes (other
// than tab) are written as \xNN, so that no escape sequence or carriage
// return reaches the screen.
[[nodiscard]] std::string EscapeControlBytes(const std::string& text);

// Thread-safe: lines may come from any thread while the progress is drawn.
class Console {
 public:
  // `terminal`: `out` is a terminal (isatty), so the live line can be
  // redrawn in place.
  Console(std::FILE* out, bool terminal);

  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  [[nodiscard]] bool terminal() const { return terminal_; }

  // Prints one line. On a terminal the live line is cleared first and drawn
  // again below the new line, so that the two never mix.
  void PrintLine(const std::string& text);

  // On a terminal replaces the live line with `text`; otherwise prints it
  // as a plain line (the caller calls this less often then).
  void ShowProgress(const std::string& text);

  // Ends the live line: later output starts on a line of its own.
  void EndProgress();

 private:
  void DrawLive();

  std::mutex mutex_;
  std::FILE* const out_;
  const bool terminal_;
  std::string live_;  // the live line on screen; empty when none
};

}  // namespace parent
}  // namespace vexa
}  // namespace talvor

#endif  // PARENT_VEXA_SHARE_CONSOLE_H_
