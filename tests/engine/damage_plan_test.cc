// What a damage-driven capture reads for a frame, and choosing a window by
// id or title.
#include "capture/damage_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/window_list.h"

namespace vexa {
namespace test {
namespace {

using namespace ::talvor::vexa::rtc;

// Checks two choices made before a capture reads pixels: how much of the screen to read, and which
// window a user's text means. The planner tests share one pattern: a first frame at time 0 is a
// full read, and later calls with a damage list and a later time depend on it. The window tests
// use a fixed list and need no real windows. Times are plain nanosecond numbers, so nothing
// sleeps.
constexpr int64_t kSecond = 1000000000;

TEST(DamagePlanTest, ReadsNothingTheChangedPartsOrEverything) {
  struct Case {
    const char* what;
    std::vector<CaptureArea> damage;
    int64_t at_ns;  // after a full read at 0
    GrabKind kind;
    std::vector<CaptureArea> rects;
  };
  const std::vector<Case> cases = {
      {"nothing changed", {}, kSecond / 2, GrabKind::kNone, {}},
      {"a small change, widened to even corners", {{11, 21, 10, 5}}, kSecond / 2,
       GrabKind::kPartial, {{10, 20, 12, 6}}},
      {"a change cut to the area", {{-5, 190, 20, 40}}, kSecond / 2, GrabKind::kPartial,
       {{0, 190, 16, 10}}},
      {"a change wholly outside", {{400, 0, 10, 10}}, kSecond / 2, GrabKind::kNone, {}},
      {"more than half of the area", {{0, 0, 300, 200}}, kSecond / 2, GrabKind::kFull, {}},
      {"a second after the last full read, still", {}, kSecond, GrabKind::kFull, {}},
      {"many small changes read as their bounding box",
       std::vector<CaptureArea>(20, CaptureArea{4, 4, 2, 2}), kSecond / 2, GrabKind::kPartial,
       {{4, 4, 2, 2}}},
  };
  // A fresh planner for each case keeps the time of the last full read at 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DamagePlanner planner;
    ASSERT_EQ(planner.Plan(400, 200, {}, 0).kind, GrabKind::kFull);  // the first frame
    const GrabPlan plan = planner.Plan(400, 200, c.damage, c.at_ns);
    EXPECT_EQ(plan.kind, c.kind);
    EXPECT_EQ(plan.rects, c.rects);
  }
}

TEST(DamagePlanTest, ForcedFullReadRestartsTheSecond) {
  DamagePlanner planner;
  EXPECT_EQ(planner.Plan(400, 200, {}, 0).kind, GrabKind::kFull);
  planner.ForceFull();
  EXPECT_EQ(planner.Plan(400, 200, {}, kSecond / 2).kind, GrabKind::kFull);
  // The forced read at half a second is the new start, so one second is only half a second later
  // and reads nothing; 1.5 seconds is due again.
  EXPECT_EQ(planner.Plan(400, 200, {}, kSecond).kind, GrabKind::kNone);
  EXPECT_EQ(planner.Plan(400, 200, {}, kSecond * 3 / 2).kind, GrabKind::kFull);
}

TEST(WindowListTest, ChoosesByIdExactTitleOrTheOnlyPartialTitle) {
  const std::vector<WindowInfo> windows = {{0x400001, "Terminal", {}},
                                           {0x400002, "Terminal - build", {}},
                                           {0x400003, "Editor: notes.txt", {}},
                                           {0x400004, "Editor: todo.txt", {}}};
  struct Case {
    const char* wanted;
    uint64_t id;  // 0: none fits
    const char* message_part;
  };
  // 4194305 is 0x400001 in decimal. "Terminal" is also part of the second title, but the exact
  // title wins, while "Editor" fits two titles equally and is refused.
  const std::vector<Case> cases = {
      {"0x400003", 0x400003, ""},
      {"4194305", 0x400001, ""},
      {"Terminal", 0x400001, ""},
      {"build", 0x400002, ""},
      {"notes", 0x400003, ""},
      {"Editor", 0, "2 windows have \"Editor\""},
      {"Browser", 0, "no window \"Browser\""},
      {"0x999999", 0, "no window"},
      {"", 0, "no window named"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted);
    WindowInfo chosen;
    std::string error;
    EXPECT_EQ(ChooseWindow(windows, c.wanted, &chosen, &error), c.id != 0) << error;
    if (c.id != 0) {
      EXPECT_EQ(chosen.id, c.id);
    } else {
      EXPECT_NE(error.find(c.message_part), std::string::npos) << error;
    }
  }
  uint64_t id = 0;
  // No digits, a trailing letter, a sign, zero, a non-hex digit, and 21 digits, which overflow 64
  // bits.
  for (const char* bad : {"0x", "12a", "-1", "0", "0xg1", "123456789012345678901"}) {
    EXPECT_FALSE(ParseWindowId(bad, &id)) << bad;
  }
}

}  // namespace
}  // namespace test
}  // namespace vexa
