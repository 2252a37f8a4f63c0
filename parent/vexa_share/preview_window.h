// A window that shows the received frames live (SDL2, an I420 streaming
// texture scaled to the window), with the live figures in its title.
#ifndef PARENT_VEXA_SHARE_PREVIEW_WINDOW_H_
#define PARENT_VEXA_SHARE_PREVIEW_WINDOW_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "parent/host_frame.h"
#include "parent/vexa_share/i420_view.h"

namespace talvor {
namespace vexa {
namespace parent {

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

  // On the frame thread: hands over a copy of the frame. Frames that are not
  // whole I420 are not shown (counted as skipped).
  void OnFrame(const HostFrame& frame);
  // The same for a picture from elsewhere (a decoder), on one thread too.
  void OnPicture(const I420View& view);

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

}  // namespace parent
}  // namespace vexa
}  // namespace talvor

#endif  // PARENT_VEXA_SHARE_PREVIEW_WINDOW_H_
