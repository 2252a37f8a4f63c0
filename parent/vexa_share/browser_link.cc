// The browser link of a room.
#include "parent/vexa_share/browser_link.h"

#include <string>

#include "base/internal/text/percent_encoding.h"

namespace talvor {
namespace vexa {
namespace parent {

namespace {

bool NamesAPage(const std::string& address) {
  static const std::string kPageSuffix = ".html";
  // Shorter addresses cannot end in the suffix; compare() would throw on them.
  return address.size() >= kPageSuffix.size() &&
         address.compare(address.size() - kPageSuffix.size(), kPageSuffix.size(), kPageSuffix) == 0;
}

}  // namespace

std::string BrowserLink(const std::string& page, const std::string& room) {
  std::string base = page;
  const size_t authority = base.find("://");
  const size_t path = base.find('/', authority == std::string::npos ? 0 : authority + 3);
  // An address without a path, or whose path names a folder, gets the page's "/".
  if (path == std::string::npos) {
    base += '/';
  } else if (base.back() != '/' && !NamesAPage(base)) {
    base += '/';
  }
  return base + "?room=" + PercentEncoded(room, PercentKept::kUnreserved);
}

}  // namespace parent
}  // namespace vexa
}  // namespace talvor
