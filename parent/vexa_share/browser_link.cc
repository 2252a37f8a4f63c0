// The browser link of a room.
#include "parent/vexa_share/browser_link.h"

#include <cstdio>
#include <string>

namespace talvor {
namespace vexa {
namespace parent {

namespace {

// RFC 3986's unreserved characters stay; every other byte is %XX.
std::string PercentEncoded(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace

std::string BrowserLink(const std::string& page, const std::string& room) {
  std::string base = page;
  const size_t authority = base.find("://");
  const size_t path = base.find('/', authority == std::string::npos ? 0 : authority + 3);
  // An address without a path, or whose path names a folder, gets the page's "/".
  if (path == std::string::npos) {
    base += '/';
  } else if (base.back() != '/' && base.compare(base.size() - 5, 5, ".html") != 0) {
    base += '/';
  }
  return base + "?room=" + PercentEncoded(room);
}

}  // namespace parent
}  // namespace vexa
}  // namespace talvor
