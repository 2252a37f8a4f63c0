// The SDL2 preview window of vexa-share and vexa-watch.
#include "media/preview_window.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "media/preview_desktop.h"

namespace talvor {
namespace vexa {
namespace media {

namespace {

// The window's largest first size; the person may resize it afterwards.
constexpr int kMaxWindowWidth = 1280;
constexpr int kMaxWindowHeight = 720;
// The pace of drawing when the display does not set one (no vsync).
constexpr auto kMinFrameInterval = std::chrono::microseconds(16667);
constexpr auto kTitleInterval = std::chrono::milliseconds(500);

bool IsSet(const char* variable) {
  const char* const value = std::getenv(variable);
  return value != nullptr && value[0] != '\0';
}

std::string SdlError(const char* what) { return std::string(what) + ": " + SDL_GetError(); }

}  // namespace

PreviewWindow::~PreviewWindow() { Close(); }

bool PreviewWindow::Open(const std::string& title, int width, int height, std::string* error) {
  title_ = title;
  thread_ = std::thread(&PreviewWindow::Run, this, width, height);
  std::unique_lock<std::mutex> lock(mutex_);
  opened_.wait(lock, [this] { return open_done_; });
  if (open_error_.empty()) return true;
  *error = open_error_;
  lock.unlock();
  thread_.join();
  return false;
}

void PreviewWindow::OnPicture(const I420Picture& view) {
  if (!thread_.joinable()) return;
  if (!wanted_.load(std::memory_order_acquire)) {
    skipped_.fetch_add(1);
    return;
  }
  // The copy is made without the lock; only the swap takes it.
  spare_.width = view.width;
  spare_.height = view.height;
  const int columns[3] = {view.width, view.chroma_width(), view.chroma_width()};
  const int rows[3] = {view.height, view.chroma_height(), view.chroma_height()};
  for (int i = 0; i < 3; ++i) {
    spare_.plane[i].resize(static_cast<size_t>(columns[i]) * rows[i]);
    for (int row = 0; row < rows[i]; ++row) {
      std::memcpy(&spare_.plane[i][static_cast<size_t>(row) * columns[i]],
                  view.planes[i] + static_cast<size_t>(row) * view.strides[i], columns[i]);
    }
  }
  spare_.fresh = true;
  std::lock_guard<std::mutex> lock(mutex_);
  std::swap(spare_, newest_);
  wanted_.store(false, std::memory_order_release);
  if (spare_.fresh) skipped_.fetch_add(1);  // replaced before it was drawn
}

void PreviewWindow::SetStatus(const std::string& status) {
  std::lock_guard<std::mutex> lock(mutex_);
  status_ = status;
}

void PreviewWindow::Close() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  thread_.join();
  // A frame handed over but never drawn was skipped too.
  if (newest_.fresh) {
    newest_.fresh = false;
    skipped_.fetch_add(1);
  }
}

void PreviewWindow::Run(int width, int height) {
  auto report_open = [this](std::string error) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_error_ = std::move(error);
    open_done_ = true;
    opened_.notify_all();
  };
  // Ctrl-C stays with vexa-share's own handler; SDL would turn it into a
  // quit event of the window.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Unless a driver is chosen on purpose (SDL_VIDEODRIVER), only a window on
  // a desktop will do: SDL would otherwise fall back to drawing on the
  // console's frame buffer, where nobody looks.
  const bool driver_chosen = IsSet("SDL_VIDEODRIVER");
  if (!driver_chosen) {
    std::string missing = MissingDesktopReason();
    if (!missing.empty()) {
      report_open(std::move(missing));
      return;
    }
  }
  // The programs have mains of their own rather than SDL's (SDL_main on
  // Windows); SDL refuses to start until told that main has run.
  SDL_SetMainReady();
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    report_open(SdlError("no display for the preview window"));
    return;
  }
  const char* const driver = SDL_GetCurrentVideoDriver();
  if (!driver_chosen && !IsDesktopVideoDriver(driver)) {
    report_open(std::string("no desktop display for the preview window (SDL chose the '") +
                (driver != nullptr ? driver : "none") + "' video driver)");
    SDL_Quit();
    return;
  }
  // The same matrix (BT.601, limited range) as the PNG snapshots.
  SDL_SetYUVConversionMode(SDL_YUV_CONVERSION_BT601);
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  const double scale = std::min({1.0, double(kMaxWindowWidth) / width,
                                 double(kMaxWindowHeight) / height});
  SDL_Window* window = SDL_CreateWindow(
      title_.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
      std::max(1, int(width * scale)), std::max(1, int(height * scale)), SDL_WINDOW_RESIZABLE);
  SDL_Renderer* renderer = nullptr;
  if (window != nullptr) {
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC);
    if (renderer == nullptr) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  }
  if (renderer == nullptr) {
    report_open(SdlError(window == nullptr ? "cannot open the preview window"
                                           : "cannot draw in the preview window"));
    if (window != nullptr) SDL_DestroyWindow(window);
    SDL_Quit();
    return;
  }
  report_open(std::string());

  using Clock = std::chrono::steady_clock;
  SDL_Texture* texture = nullptr;
  int texture_width = 0;
  int texture_height = 0;
  Picture drawing;
  Clock::time_point next_draw = Clock::now();
  Clock::time_point next_title = Clock::now();
  for (;;) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      if (event.type == SDL_QUIT ||
          (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)) {
        closed_ = true;
      }
    }
    std::string status;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) break;
      if (Clock::now() >= next_draw) {
        if (newest_.fresh) {
          std::swap(drawing, newest_);
          newest_.fresh = false;
        } else {
          wanted_.store(true, std::memory_order_release);
        }
      }
      status = status_;
    }
    if (Clock::now() >= next_title) {
      const std::string title = status.empty() ? title_ : title_ + " | " + status;
      SDL_SetWindowTitle(window, title.c_str());
      next_title = Clock::now() + kTitleInterval;
    }
    if (!drawing.fresh) {
      SDL_Delay(2);
      continue;
    }
    drawing.fresh = false;
    if (texture == nullptr || texture_width != drawing.width ||
        texture_height != drawing.height) {
      if (texture != nullptr) SDL_DestroyTexture(texture);
      texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING,
                                  drawing.width, drawing.height);
      texture_width = drawing.width;
      texture_height = drawing.height;
      // Letterboxed: the picture keeps its shape in any window size.
      SDL_RenderSetLogicalSize(renderer, drawing.width, drawing.height);
    }
    if (texture == nullptr) {
      skipped_.fetch_add(1);
      continue;
    }
    SDL_UpdateYUVTexture(texture, nullptr, drawing.plane[0].data(), drawing.width,
                         drawing.plane[1].data(), (drawing.width + 1) / 2,
                         drawing.plane[2].data(), (drawing.width + 1) / 2);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);  // waits for the display when vsync is on
    shown_.fetch_add(1);
    next_draw = Clock::now() + kMinFrameInterval;
  }
  if (texture != nullptr) SDL_DestroyTexture(texture);
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
}

}  // namespace media
}  // namespace vexa
}  // namespace talvor
