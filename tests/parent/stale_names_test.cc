// Sweeping the names that dead parents left behind: only names of the
// library's own pattern whose creator is gone are removed.
#include "parent/stale_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/internal/ipc/native_shm_interface.h"
#include "base/internal/process/vexa_process.h"
#include "tests/support/launched_child.h"
#include "tests/support/child_role.h"

namespace talvor {
namespace vexa {
namespace test {
namespace {

using talvor::vexa::parent::ChannelIdOf;
using talvor::vexa::parent::CreatorOfChannelName;
using talvor::vexa::parent::ListSegmentNames;
using talvor::vexa::parent::SweepStaleChannelNames;

// Ends as soon as it starts, so the sweep test below gets a process id whose process has already
// ended.
VEXA_CHILD_ROLE(end_at_once) { return 0; }

TEST(StaleNames, TheCreatorIsReadOnlyFromNamesOfTheExactPattern) {
  const struct {
    std::string name;
    bool matches;
    // Compared only where `matches` is true; the 0 in the refused rows is a filler and says
    // nothing about what the call leaves in its output.
    int32_t pid;
  } cases[] = {
      {ChannelIdOf(1234, 0, 99), true, 1234},
      {ChannelIdOf(1234, 7, 99) + "rdipc", true, 1234},
      {"vexa2147483647n1t1", true, 2147483647},
      {"vexa2147483648n1t1", false, 0},  // beyond a pid
      {"vexa0n1t1", false, 0},
      {"vexa12n1t1rdipcx", false, 0},
      {"vexa12n1t1x", false, 0},
      {"vexa12n1t", false, 0},
      {"vexa12nt1", false, 0},
      {"vexa-12n1t1", false, 0},
      {"vexa_host_e2e_12_1", false, 0},
      {"xvexa12n1t1", false, 0},
      {"vexa12n1t123456789012345678901", false, 0},  // more digits than a tick count has
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for each case, so that a pid read from an earlier name cannot satisfy a later one.
    int32_t pid = 0;
    EXPECT_EQ(CreatorOfChannelName(c.name, &pid), c.matches);
    if (c.matches) {
      EXPECT_EQ(pid, c.pid);
    }
  }
}

// Lists the names afresh on each call, so the same question can be asked before and after the
// sweep.
bool Exists(const std::string& name) {
  const std::vector<std::string> names = ListSegmentNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(StaleNames, ASweepRemovesOnlyNamesWhoseCreatorIsGone) {
  // A process id that provably names no process: a child that has ended and
  // been reaped.
  LaunchedChild child;
  ASSERT_TRUE(child.StartRole("end_at_once"));
  ASSERT_TRUE(child.WaitForExit(std::chrono::seconds(15)));
  const auto dead = static_cast<int32_t>(child.pid());
  const int32_t alive = talvor::vexa::VexaProcess::GetCurrentPid();
  // Widened before multiplying: from pid 2147484 on, the product would overflow 32 bits. Pid 1234
  // gives 1234007, so test processes running side by side create different names.
  const uint64_t ticks = static_cast<uint64_t>(alive) * 1000 + 7;

  const struct {
    std::string name;
    bool swept;
  } cases[] = {
      {ChannelIdOf(dead, 0, ticks), true},
      {ChannelIdOf(dead, 0, ticks) + "rdipc", true},
      {ChannelIdOf(alive, 0, ticks), false},
      {ChannelIdOf(alive, 0, ticks) + "rdipc", false},
      {ChannelIdOf(dead, 0, ticks) + "x", false},
      {"vexa_sweep_" + std::to_string(dead), false},
  };
  std::unique_ptr<native_shm_interface> segment(make_native_shm());
  for (const auto& c : cases) ASSERT_EQ(segment->create(c.name, 4096), 0) << c.name;
  // Asked before the sweep, when every name has just been created: a missing one means that
  // listing does not work here, and the checks for surviving names would fail. The skip leaves the
  // test, so the segments are removed first.
  if (!Exists(cases[0].name)) {
    for (const auto& c : cases) (void)segment->remove(c.name);
    GTEST_SKIP() << "segment names are not listed on this system (they end with their handles)";
  }

  // The result may also hold names that other dead parents left, so the checks below count this
  // test's names instead of comparing the whole list.
  const std::vector<std::string> removed = SweepStaleChannelNames();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Exists(c.name), !c.swept);
    EXPECT_EQ(std::count(removed.begin(), removed.end(), c.name), c.swept ? 1 : 0);
    (void)segment->remove(c.name);
  }
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor
