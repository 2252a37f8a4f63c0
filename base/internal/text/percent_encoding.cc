// Percent-encoding with a chosen set of kept characters.
#include "base/internal/text/percent_encoding.h"

namespace talvor {
namespace vexa {

namespace {

bool Kept(unsigned char c, PercentKept kept) {
  switch (kept) {
    case PercentKept::kUnreserved:
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
             c == '-' || c == '.' || c == '_' || c == '~';
    case PercentKept::kPrintable:
      // Excluding '%' keeps a literal percent sign distinct from an escape: it becomes %25. Bytes
      // from 0x7f up are escaped too.
      return c > 0x20 && c < 0x7f && c != '%';
  }
  return false;
}

}  // namespace

std::string PercentEncoded(std::string_view text, PercentKept kept) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char byte : text) {
    // Where char is signed, a byte such as 0xE9 would be negative and its shifted value would
    // index outside kHex; unsigned, it gives E and 9.
    const auto c = static_cast<unsigned char>(byte);
    if (Kept(c, kept)) {
      out += byte;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

}  // namespace vexa
}  // namespace talvor
