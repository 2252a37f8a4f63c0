// Live progress line and printed lines of vexa-share.
#include "parent/vexa_share/console.h"

namespace talvor {
namespace vexa {
namespace parent {

namespace {

// Carriage return, then "erase to the end of the line".
constexpr const char kClearLine[] = "\r\033[K";

}  // namespace

std::string EscapeControlBytes(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string result;
  result.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20; as
    // unsigned they pass through unchanged, which keeps UTF-8 text intact.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
      result += "\\x";
      // High half first: the escape byte 0x1b becomes \x1b.
      result.push_back(kDigits[byte >> 4]);
      result.push_back(kDigits[byte & 0xf]);
    } else {
      result.push_back(c);
    }
  }
  return result;
}

Console::Console(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}

void Console::PrintLine(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (terminal_ && !live_.empty()) std::fputs(kClearLine, out_);
  std::fputs(text.c_str(), out_);
  std::fputc('\n', out_);
  if (terminal_ && !live_.empty()) DrawLive();
  std::fflush(out_);
}

void Console::ShowProgress(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (terminal_) {
    std::fputs(kClearLine, out_);
    // Stored so that PrintLine can draw it again; an empty text leaves no live line.
    live_ = text;
    DrawLive();
  } else {
    std::fputs(text.c_str(), out_);
    std::fputc('\n', out_);
  }
  std::fflush(out_);
}

void Console::EndProgress() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (terminal_ && !live_.empty()) {
    std::fputc('\n', out_);
    std::fflush(out_);
  }
  // Without this, the next PrintLine would erase its line and draw the finished progress again.
  live_.clear();
}

// Callers hold mutex_ and flush afterwards. No newline is written, so the cursor stays on the line
// that kClearLine later erases.
void Console::DrawLive() { std::fputs(live_.c_str(), out_); }

}  // namespace parent
}  // namespace vexa
}  // namespace talvor
