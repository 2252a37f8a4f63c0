// The browser link of a room: the viewer page's address (vexa-web) with the
// room in its query.
#ifndef PARENT_VEXA_SHARE_BROWSER_LINK_H_
#define PARENT_VEXA_SHARE_BROWSER_LINK_H_

#include <string>

namespace talvor {
namespace vexa {
namespace parent {

// `page` is the page server's address as the user gave it
// ("http://host:8090", "http://host:8090/", ".../index.html"); the link is
// that address (with "/" when it names no page) and "?room=" with the room
// percent-encoded. A room PIN never goes into the link.
std::string BrowserLink(const std::string& page, const std::string& room);

}  // namespace parent
}  // namespace vexa
}  // namespace talvor

#endif  // PARENT_VEXA_SHARE_BROWSER_LINK_H_
