// Windows: a painted window of a test's own, run by a thread of its own.
#include "tests/support/painted_window_win.h"

#include <utility>

#include "tests/support/wait_bound.h"

namespace talvor {
namespace vexa {
namespace test {

// Starts a thread that creates the window and runs its message loop, then blocks until Run sets
// ready_. The thread may start using blocks_, mutex_ and cv_ at once, so thread_ has to stay the
// last member declared. The lambda copies the rectangle but only the pointer to the title.
PaintedWindow::PaintedWindow(const char* title, const RECT& at, std::vector<Block> blocks,
                             bool topmost)
    : blocks_(std::move(blocks)), thread_([=] { Run(title, at, topmost); }) {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait_for(lock, kWaitBound, [this] { return ready_; });
}

// The posted WM_CLOSE leads to WM_DESTROY, whose quit message ends the loop in Run, so the join
// can return. If creation failed, Run has skipped its loop.
PaintedWindow::~PaintedWindow() {
  Close();
  thread_.join();
}

void PaintedWindow::Paint(std::vector<Block> blocks) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_ = std::move(blocks);
  }
  // Called with mutex_ released: RDW_UPDATENOW makes the window's thread paint before this
  // returns, and Draw takes the same mutex.
  RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

void PaintedWindow::Move(int x, int y) {
  SetWindowPos(window_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void PaintedWindow::Resize(int width, int height) {
  SetWindowPos(window_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void PaintedWindow::Close() {
  // Posted because DestroyWindow works only on the thread that created the window.
  if (window_ != nullptr) PostMessageA(window_, WM_CLOSE, 0, 0);
}

LRESULT CALLBACK PaintedWindow::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Stores the object passed to CreateWindowExA for later messages. Earlier ones find a null
  // pointer and go to DefWindowProcA.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lparam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<PaintedWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      self->Draw(dc);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_PRINTCLIENT:
      self->Draw(reinterpret_cast<HDC>(wparam));
      return 0;
    case WM_ERASEBKGND:
      return 1;  // every pixel is painted
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

void PaintedWindow::Draw(HDC dc) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Block& block : blocks_) {
    // FillRect leaves out the right and bottom edges: x 10 and width 20 fill columns 10 to 29.
    // Later blocks cover earlier ones.
    const RECT rect{block.x, block.y, block.x + block.width, block.y + block.height};
    HBRUSH brush = CreateSolidBrush(RGB(block.colour.r, block.colour.g, block.colour.b));
    FillRect(dc, &rect, brush);
    DeleteObject(brush);
  }
}

void PaintedWindow::Run(const char* title, RECT at, bool topmost) {
  WNDCLASSA window_class{};
  window_class.lpfnWndProc = &Procedure;
  window_class.hInstance = GetModuleHandleA(nullptr);
  window_class.lpszClassName = "VexaCaptureTestPainted";
  RegisterClassA(&window_class);  // fails harmlessly when the class exists
  HWND window = CreateWindowExA(topmost ? WS_EX_TOPMOST | WS_EX_TOOLWINDOW : WS_EX_TOOLWINDOW,
                                window_class.lpszClassName, title, WS_POPUP | WS_VISIBLE, at.left,
                                at.top, at.right - at.left, at.bottom - at.top, nullptr, nullptr,
                                window_class.hInstance, this);
  const DWORD create_error = window == nullptr ? GetLastError() : 0;
  if (window != nullptr) {
    SetWindowPos(window, topmost ? HWND_TOPMOST : HWND_TOP, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    // Paints the first picture before ready_ is set, and before the lock below, which Draw needs
    // too.
    UpdateWindow(window);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    window_ = window;
    create_error_ = create_error;
    ready_ = true;
  }
  cv_.notify_all();
  MSG message;
  // Without a window no quit message would come, so the loop is skipped.
  while (window != nullptr && GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

}  // namespace test
}  // namespace vexa
}  // namespace talvor
