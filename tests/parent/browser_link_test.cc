// The browser link vexa-share prints for a room.
#include "parent/vexa_share/browser_link.h"

#include <gtest/gtest.h>

namespace talvor {
namespace vexa {
namespace test {
namespace {

using parent::BrowserLink;

TEST(BrowserLink, AddsThePageAndTheEncodedRoom) {
  struct Case {
    const char* page;
    const char* room;
    const char* link;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8090", "demo", "http://127.0.0.1:8090/?room=demo"},
      {"http://127.0.0.1:8090/", "demo", "http://127.0.0.1:8090/?room=demo"},
      {"https://share.example/viewer", "demo", "https://share.example/viewer/?room=demo"},
      {"http://host/index.html", "demo", "http://host/index.html?room=demo"},
      {"http://host/", "a b&c=d/é", "http://host/?room=a%20b%26c%3Dd%2F%C3%A9"},
      {"http://host/", "Room-1_x.y~z", "http://host/?room=Room-1_x.y~z"},
      // Shorter than ".html" with a path: a folder, not an out-of-range read.
      {"h/x", "demo", "h/x/?room=demo"},
      {"a/", "demo", "a/?room=demo"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BrowserLink(c.page, c.room), c.link) << c.page << " " << c.room;
  }
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor
