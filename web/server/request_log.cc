// Request log lines of vexa-web.
#include "web/server/request_log.h"

#include <string>

#include "base/internal/text/percent_encoding.h"

namespace talvor {
namespace vexa {
namespace web {

namespace {

// Builds one log line from a request's method, path, status and duration. RequestLogLine vets the
// method and hands the path to LoggablePath, which cuts it at the first ? or # and then either
// walks its segments below the API prefix or escapes it whole. No state is kept between calls.
constexpr char kApiPrefix[] = "/janus/";

// A path segment as the log shows it: printable, one word, on one line.
std::string Escaped(const std::string& text) { return PercentEncoded(text, PercentKept::kPrintable); }

bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::string LoggablePath(const std::string& path) {
  std::string bare = path.substr(0, path.find_first_of("?#"));
  const std::string prefix = kApiPrefix;
  if (bare.compare(0, prefix.size(), prefix) == 0) {
    // /janus/SESSION[/HANDLE][/...]
    std::string out = "/janus";
    const char* const names[] = {"<session>", "<handle>"};
    // Each round begins with start on the slash before its segment, here the prefix's own last
    // one. /janus/12/34/x becomes /janus/<session>/<handle>/x; digits in a third or later segment
    // stay as they are.
    size_t start = prefix.size() - 1;
    for (int index = 0; start < bare.size(); ++index) {
      const size_t end = bare.find('/', start + 1);
      const std::string segment =
          bare.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
      out += '/';
      out += index < 2 && AllDigits(segment) ? names[index] : Escaped(segment);
      if (end == std::string::npos) break;
      start = end;
    }
    return out;
  }
  return Escaped(bare);
}

std::string RequestLogLine(const std::string& method, const std::string& path, int status,
                           long long milliseconds) {
  // A lower-case, empty or over-long method is logged as "?".
  const bool plain = !method.empty() && method.size() <= 16 &&
                     method.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos;
  return (plain ? method : std::string("?")) + " " + LoggablePath(path) + " " +
         std::to_string(status) + " " + std::to_string(milliseconds) + " ms";
}

}  // namespace web
}  // namespace vexa
}  // namespace talvor
