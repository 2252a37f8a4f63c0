// A window that shows received pictures live (SDL2, an I420 streaming
// texture scaled to the window), with the live figures in its title.
#ifndef MEDIA_PREVIEW_WINDOW_H_
#define MEDIA_PREVIEW_WINDOW_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/i420_picture.h"

namespace talvor {
namespace vexa {
namespace media {

// Everything SDL does happens on the window's own thread. The window asks
// for a frame when it is due to draw one (at the display's pace, at most
// about 60 times a second); the frame thread copies the next frame that
// arrives then, the newest one, and swaps it in. Frames that arrive while the
// window is not asking are skipped (and counted) without being copied, so
// the receive path pays one copy per drawn frame and never waits for
// drawing.
class PreviewWindow {
 public:
  PreviewWindow() = default;
  // Performs Close.
  ~PreviewWindow();

  PreviewWindow(const PreviewWindow&) = delete;
  PreviewWindow& operator=(const PreviewWindow&) = delete;

  // Opens the window for frames of about `width` x `height` (it is made
  // smaller to fit the screen) and starts drawing. False with the reason in
  // `error` when no display or window is available.
  [[nodiscard]] bool Open(const std::string& title, int width, int height, std::string* error);

  // On one picture thread: hands over a copy of the picture when the window
  // is due to draw one, else counts it as skipped.
  void OnPicture(const I420Picture& picture);
  // A picture that could not be shown (not whole I420) counts as skipped.
  void CountSkipped() { skipped_.fetch_add(1); }

  // The text shown in the title after the window's name.
  void SetStatus(const std::string& status);

  // The person closed the window.
  [[nodiscard]] bool closed() const { return closed_.load(); }

  // Closes the window and ends its thread.
  void Close();

  // Read after Close.
  [[nodiscard]] uint64_t frames_shown() const { return shown_.load(); }
  [[nodiscard]] uint64_t frames_skipped() const { return skipped_.load(); }

 private:
  struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> plane[3];  // packed: strides equal the plane widths
    bool fresh = false;             // not drawn yet
  };

  void Run(int width, int height);

  std::string title_;
  std::thread thread_;

  // Frame thread only.
  Picture spare_;

  // Guards newest_, status_, stop_ and the open handshake.
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_done_ = false;
  std::string open_error_;
  Picture newest_;
  std::string status_;
  bool stop_ = false;

  // The window is due to draw and no frame is waiting for it.
  std::atomic<bool> wanted_{true};
  std::atomic<bool> closed_{false};
  std::atomic<uint64_t> shown_{0};
  std::atomic<uint64_t> skipped_{0};
};

}  // namespace media
}  // namespace vexa
}  // namespace talvor

#endif  // MEDIA_PREVIEW_WINDOW_H_
