// vexa-watch's command line: what it accepts, and the statuses of what it
// does not.
#include "watch/watch_options.h"
#include "webrtc/server_url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvor {
namespace vexa {
namespace test {
namespace {

using webrtc::IsHttpUrl;
using watch::ParseWatchOptions;
using watch::WatchOptions;

TEST(WatchOptionsTest, ServerMustBeAnHttpUrl) {
  struct Case {
    const char* text;
    bool url;
  };
  for (const Case& c : {Case{"http://127.0.0.1:8088/janus", true}, Case{"https://example.org", true},
                        Case{"http://h?x", true}, Case{"notaurl", false}, Case{"http://", false},
                        Case{"https:///janus", false}, Case{"ftp://host/", false}, Case{"", false},
                        Case{"HTTP//host", false}}) {
    EXPECT_EQ(IsHttpUrl(c.text), c.url) << c.text;
  }
}

TEST(WatchOptionsTest, BadOptionsEndWithOneAndHelpWithZero) {
  struct Case {
    std::vector<const char*> args;
    bool run;
    int exit_code;  // when not run
  };
  const Case cases[] = {
      {{"--server", "http://127.0.0.1:1/janus", "--channel", "r"}, true, 0},
      {{"--help"}, false, 0},
      {{"--server", "notaurl", "--channel", "r"}, false, 1},
      {{"--channel", "r"}, false, 1},                                         // --server missing
      {{"--server", "http://h/janus"}, false, 1},                             // --channel missing
      {{"--server", "http://h/janus", "--channel", ""}, false, 1},            // empty room
      {{"--server", "http://h/janus", "--channel", "r", "--bogus"}, false, 1},  // unknown option
      {{"--server", "http://h/janus", "--channel", "r", "--fps", "0"}, false, 1},
      {{"--server", "http://h/janus", "--channel", "r", "--check", "ramp"}, false, 1},
      {{"--server", "http://h/janus", "--channel", "r", "--wait", "x"}, false, 1},
      {{"--server", "http://h/janus", "--channel", "r", "extra"}, false, 1},
      {{"--server", "http://h/janus", "--channel", "r", "--ice-server", "stun:127.0.0.1:3478"}, true, 0},
      {{"--server", "http://h/janus", "--channel", "r", "--ice-server", "http://127.0.0.1:3478"}, false, 1},
      {{"--server", "http://h/janus", "--channel", "r", "--ice-transport", "tcp"}, false, 1},
      {{"--server", "http://h/janus", "--channel", "r", "--ice-server", "turn:127.0.0.1:3478",
        "--ice-credentials", "/nonexistent/turn-credentials"},
       false, 1},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"vexa-watch"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    WatchOptions options;
    int exit_code = -1;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool run = ParseWatchOptions(static_cast<int>(argv.size()), argv.data(), &options, &exit_code);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line = c.args.empty() ? "" : c.args.back();
    EXPECT_EQ(run, c.run) << line << "\n" << err;
    if (!c.run) {
      EXPECT_EQ(exit_code, c.exit_code) << line << "\n" << err;
    }
    if (!c.run && c.exit_code != 0) {
      EXPECT_FALSE(err.empty()) << line;
    }
  }
}

TEST(WatchOptionsTest, HelpShowsTheDefaultsAndTheExitStatuses) {
  const char* argv[] = {"vexa-watch", "--help"};
  WatchOptions options;
  int exit_code = -1;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(ParseWatchOptions(2, argv, &options, &exit_code));
  const std::string help = testing::internal::GetCapturedStdout();
  EXPECT_EQ(exit_code, 0);
  for (const char* expected : {"Exit status:", "130 interrupted", "2 the server", "4 --preview", "--wait FLOAT:NONNEGATIVE=10", "=30"}) {
    EXPECT_NE(help.find(expected), std::string::npos) << expected << " not in:\n" << help;
  }
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor
