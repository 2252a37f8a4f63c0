// Percent-encoding of bytes (%XX, upper-case hex) for text that must keep to
// a set of characters: a value in a link's query, a path in a log line.
#ifndef BASE_INTERNAL_TEXT_PERCENT_ENCODING_H_
#define BASE_INTERNAL_TEXT_PERCENT_ENCODING_H_

#include <string>
#include <string_view>

namespace talvor {
namespace vexa {

// The bytes that stay as they are; every other byte becomes %XX.
enum class PercentKept {
  // RFC 3986's unreserved characters A-Z a-z 0-9 - . _ ~: safe in any part
  // of a URL, so a query value cannot add a parameter or end the query.
  kUnreserved,
  // Printable ASCII but space and '%': a log field stays readable, one word,
  // and cannot start a new line.
  kPrintable,
};

[[nodiscard]] std::string PercentEncoded(std::string_view text, PercentKept kept);

}  // namespace vexa
}  // namespace talvor

#endif  // BASE_INTERNAL_TEXT_PERCENT_ENCODING_H_
