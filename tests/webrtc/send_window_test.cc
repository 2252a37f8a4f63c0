// The last second's bits: a picture is let go while the second already
// carries the rate, a key frame does not stand for the pictures after it,
// and an empty second takes any picture.
#include "webrtc/send_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvor {
namespace vexa {
namespace test {
namespace {

using webrtc::SendWindow;

TEST(SendWindowTest, NoSecondCarriesMoreThanTheRate) {
  struct Coded {
    int64_t time_ms;
    size_t bytes;
    bool key_frame;
  };
  struct Case {
    std::string name;
    std::vector<Coded> coded;
    int64_t now_ms;
    int kbps;
    bool allowed;
  };
  // 10 kB is 80 kbit.
  const std::vector<Case> cases = {
      {"an empty second takes any picture", {}, 0, 100, true},
      {"room for one more of the same size", {{0, 10000, false}, {100, 10000, false}}, 200, 240, true},
      {"no room for one more of the same size", {{0, 10000, false}, {100, 10000, false}}, 200, 239, false},
      {"pictures older than a second are forgotten", {{0, 10000, false}, {100, 10000, false}}, 1000, 160, true},
      {"a second after the last picture the window is empty", {{0, 100000, false}}, 1000, 10, true},
      {"a key frame fills the second", {{0, 50000, true}, {100, 1000, false}}, 200, 400, false},
      {"but the guess is the picture after it", {{0, 50000, true}, {100, 1000, false}}, 200, 416, true},
      {"a key frame alone is no guess", {{0, 50000, true}}, 200, 400, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendWindow window;
    for (const Coded& coded : c.coded) window.Add(coded.time_ms, coded.bytes, coded.key_frame);
    EXPECT_EQ(window.Allows(c.now_ms, c.kbps), c.allowed);
  }
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor
