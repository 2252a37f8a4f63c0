// XvfbServer: a virtual X server of a test's own, on a free display number,
// started in the constructor's wake and ended with the object.
//
//   talvor::vexa::test::XvfbServer server;
//   ASSERT_TRUE(server.Start(1280, 720, {}, &error)) << error;
//   ... XOpenDisplay(server.display_name().c_str()) ...
//
// Linux only (Debian's xvfb package).
#ifndef TESTS_SUPPORT_XVFB_SERVER_H_
#define TESTS_SUPPORT_XVFB_SERVER_H_

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/launched_child.h"

namespace talvor {
namespace vexa {
namespace test {

class XvfbServer {
 public:
  XvfbServer() = default;
  // Stops the server (Stop) if it still runs.
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // Starts Xvfb with one 24-bit screen of `width` x `height` and the extra
  // arguments, on the first free display number from a start that depends on
  // the process id, and waits (bounded) until it takes connections. The
  // server does not reset when its last client leaves, so what a test set up
  // (windows, monitors, modes) stays. False with a message on failure.
  [[nodiscard]] bool Start(int width, int height, const std::vector<std::string>& extra_args,
                           std::string* error);

  // Asks the server to end (SIGTERM), so that it removes its lock file and
  // socket itself, and reaps it; a server still running after a bounded wait
  // is killed as by Kill.
  void Stop();

  // Kills the server at once (SIGKILL), as a crash would, and reaps it. The
  // lock file and socket the server leaves behind are removed, so that the
  // display number is free again.
  void Kill();

  // ":<n>".
  const std::string& display_name() const { return display_name_; }

 private:
  // Removes the lock file and socket of a server that was killed, when the
  // lock file still names that server's process.
  void RemoveLeftovers(int64_t pid);

  std::unique_ptr<LaunchedChild> process_;
  int number_ = -1;
  std::string display_name_;
};

// Fills a rectangle of the root window of `display` with the colour
// 0xRRGGBB, on a connection of its own that is closed again. False when the
// display cannot be opened.
bool FillRootRectangle(const std::string& display, int x, int y, int width, int height,
                       unsigned long rgb);

// Runs `program` with `args` to its end (at most `timeout`); returns its exit
// code, or -1 when it could not start, was killed or took too long.
// `output` (may be null) gets its standard output and error.
int RunToEnd(const std::string& program, const std::vector<std::string>& args,
             std::chrono::milliseconds timeout, std::string* output);

}  // namespace test
}  // namespace vexa
}  // namespace talvor

#endif  // TESTS_SUPPORT_XVFB_SERVER_H_
