// What the Windows screen and window sources share: the system's words for
// a failed call, a 32-bit top-down DIB section that pictures are read into,
// and the pointer drawn into such a picture.
#ifndef ENGINE_CAPTURE_WIN_GDI_H_
#define ENGINE_CAPTURE_WIN_GDI_H_

#include <windows.h>

#include <cstdint>
#include <string>

namespace talvor {
namespace vexa {
namespace rtc {

// "0x80070005 Access is denied" for an HRESULT.
std::string HresultText(HRESULT result);
// "CALL failed: " and the text of GetLastError().
std::string LastErrorText(const char* call);

// A picture of B, G, R, A bytes with top-down rows, selected into a memory
// DC of its own, so that GDI can draw into it and libyuv read it.
class DibSection {
 public:
  DibSection() = default;
  DibSection(const DibSection&) = delete;
  DibSection& operator=(const DibSection&) = delete;
  ~DibSection() { Destroy(); }

  // Makes a `width` x `height` picture compatible with `dc` (the screen's
  // when null); the earlier one is freed first. False with the reason.
  [[nodiscard]] bool Create(HDC dc, int width, int height, std::string* error);
  void Destroy();

  HDC dc() const { return dc_; }
  uint8_t* bits() const { return bits_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int stride() const { return width_ * 4; }

 private:
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_bitmap_ = nullptr;
  uint8_t* bits_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

// Draws the pointer, when it is shown, into `dc`, whose top left pixel is
// `origin` in screen coordinates.
void DrawCursor(HDC dc, POINT origin);

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor

#endif  // ENGINE_CAPTURE_WIN_GDI_H_
