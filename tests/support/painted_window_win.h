// Windows: a top-level window of a test's own, painted with flat colour
// blocks, for the tests that capture windows and the screen (under Wine: on
// the run's Xvfb desktop).
#ifndef TESTS_SUPPORT_PAINTED_WINDOW_WIN_H_
#define TESTS_SUPPORT_PAINTED_WINDOW_WIN_H_

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/colour_block.h"

namespace talvor {
namespace vexa {
namespace test {

// Owned by a thread of its own that runs its message loop. It paints its
// blocks (relative to the window) on WM_PAINT and, as well-behaved windows
// do, on WM_PRINTCLIENT, which is how PrintWindow asks a window for its
// picture where no compositor keeps one (Wine). The constructor returns
// once the window is shown, or could not be created (ok() is false then, and
// create_error() is CreateWindowEx's GetLastError, read on the window's
// thread). The destructor closes the window and waits for its thread.
class PaintedWindow {
 public:
  PaintedWindow(const char* title, const RECT& at, std::vector<Block> blocks, bool topmost);
  ~PaintedWindow();

  PaintedWindow(const PaintedWindow&) = delete;
  PaintedWindow& operator=(const PaintedWindow&) = delete;

  bool ok() const { return window_ != nullptr; }
  HWND handle() const { return window_; }
  DWORD create_error() const { return create_error_; }

  void Paint(std::vector<Block> blocks);
  void Move(int x, int y);
  void Resize(int width, int height);
  // Closes the window the way a user does (WM_CLOSE destroys it).
  void Close();

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void Draw(HDC dc);
  void Run(const char* title, RECT at, bool topmost);

  std::mutex mutex_;
  std::condition_variable cv_;
  bool ready_ = false;
  std::vector<Block> blocks_;
  HWND window_ = nullptr;
  DWORD create_error_ = 0;
  std::thread thread_;
};

}  // namespace test
}  // namespace vexa
}  // namespace talvor

#endif  // TESTS_SUPPORT_PAINTED_WINDOW_WIN_H_
