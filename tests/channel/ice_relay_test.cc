// Sharer and viewer that may only use relayed candidates, through the TURN
// server in the test's namespace: the share arrives intact, and wrong
// credentials end both with a clear cause.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/channel/share_fixture.h"
#include "tests/support/launched_child.h"

namespace talvor {
namespace vexa {
namespace test {
namespace {

// Runs vexa-share and vexa-watch as child processes, both limited to relay by the same added
// arguments, and judges them by exit code, standard error, event log and JSON summary. A viewer
// starts only once the log in the test's folder shows that a publisher has joined, so it finds a
// share in the room. The two constants are the exit codes expected when the TURN server refuses
// the credentials: 8 from the sharer, 2 from the viewer.
constexpr int kExitChannelFailed = 8;
constexpr int kExitNoSubscription = 2;

class IceRelayTest : public ShareFixture {
 protected:
  void SetUp() override {
    ShareFixture::SetUp();
    // GTEST_SKIP in the base SetUp returns from that function alone, so without this check the
    // set-up would carry on here after a skip.
    if (IsSkipped()) return;
    turn_ = Env("VEXA_TURN_URL");
    credentials_ = Env("VEXA_TURN_CREDENTIALS");
    if (turn_.empty() || credentials_.empty()) {
      GTEST_SKIP() << "needs a TURN server: run through scripts/janus-netns.sh --turn";
    }
  }

  // Takes the path of a credentials file, not the credential itself; a test swaps in bad
  // credentials by passing another path.
  std::vector<std::string> Relayed(const std::string& credentials) const {
    return {"--ice-server", turn_, "--ice-credentials", credentials, "--ice-transport", "relay"};
  }

  std::string turn_;
  std::string credentials_;
};

TEST_F(IceRelayTest, SharerAndViewerThroughTheTurnServerPassTheBlockCheck) {
  std::vector<std::string> share_args = ShareArgs("room-turn", "20");
  for (const std::string& arg : Relayed(credentials_)) share_args.push_back(arg);
  LaunchedChild share;
  ASSERT_TRUE(share.Start(VEXA_SHARE_PATH, share_args, LaunchedChild::kCollectOutput));
  ASSERT_TRUE(WaitForLoggedEvent("onJoinChannelSuccess")) << Log();

  std::vector<std::string> watch_args = {"--server", server_, "--channel", "room-turn", "--frames", "30",
                                         "--check", "blocks", "--quiet"};
  for (const std::string& arg : Relayed(credentials_)) watch_args.push_back(arg);
  LaunchedChild watch;
  ASSERT_TRUE(watch.Start(VEXA_WATCH_PATH, watch_args, LaunchedChild::kCollectOutput));
  ASSERT_TRUE(watch.WaitForExit(kRunLimit)) << "vexa-watch did not end";
  EXPECT_EQ(watch.exit_code(), 0) << watch.standard_error();
  ASSERT_TRUE(share.WaitForExit(kRunLimit)) << "vexa-share did not end";
  EXPECT_EQ(share.exit_code(), 0) << share.standard_error();
}

TEST_F(IceRelayTest, WrongTurnCredentialsEndBothWithAClearCause) {
  const std::string wrong = Path("wrong-credentials");
  {
    // The inner scope closes the stream, so both lines are on disk before a child reads the file.
    std::ofstream file(wrong);
    file << "nobody\nnot-the-credential\n";
  }
  const std::string cause = "the TURN server refused the user name or credential";
  // The 60 seconds asked for equal kRunLimit, so the share is expected to end because of the
  // refusal, not because its time ran out.
  std::vector<std::string> share_args = ShareArgs("room-turn-wrong", "60");
  for (const std::string& arg : Relayed(wrong)) share_args.push_back(arg);
  LaunchedChild share;
  ASSERT_TRUE(share.Start(VEXA_SHARE_PATH, share_args, LaunchedChild::kCollectOutput));
  ASSERT_TRUE(share.WaitForExit(kRunLimit)) << "vexa-share did not end";
  EXPECT_EQ(share.exit_code(), kExitChannelFailed) << share.standard_error();
  const nlohmann::json channel = Summary().value("channel", nlohmann::json());
  EXPECT_NE(channel.value("error", "").find(cause), std::string::npos) << channel.dump();
  // The arguments carry only the file's path, so this text could reach the log only through a
  // program that had read the file.
  EXPECT_EQ(Log().find("not-the-credential"), std::string::npos) << "the credential reached the event log";

  std::vector<std::string> watch_args = {"--server", server_, "--channel", "room-turn-wrong", "--wait", "0"};
  for (const std::string& arg : Relayed(wrong)) watch_args.push_back(arg);
  // A publisher without relay, so that the viewer gets as far as its own
  // candidates.
  LaunchedChild publisher;
  // This share is given the same events.jsonl and summary.json paths as the refused one, so the
  // checks on that one's files must come before this start.
  ASSERT_TRUE(publisher.Start(VEXA_SHARE_PATH, ShareArgs("room-turn-wrong", "15"), LaunchedChild::kCollectOutput));
  ASSERT_TRUE(WaitForLoggedEvent("onJoinChannelSuccess")) << Log();
  LaunchedChild watch;
  ASSERT_TRUE(watch.Start(VEXA_WATCH_PATH, watch_args, LaunchedChild::kCollectOutput));
  ASSERT_TRUE(watch.WaitForExit(kRunLimit)) << "vexa-watch did not end";
  EXPECT_EQ(watch.exit_code(), kExitNoSubscription) << watch.standard_error();
  EXPECT_NE(watch.standard_error().find(cause), std::string::npos) << watch.standard_error();
  EXPECT_EQ(watch.standard_error().find("not-the-credential"), std::string::npos);
  // The publisher is waited for so that it no longer uses the test's folder when TearDown removes
  // it; its exit code is not checked.
  ASSERT_TRUE(publisher.WaitForExit(kRunLimit)) << "vexa-share did not end";
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor
