// Error texts, DIB sections and the pointer for the Windows capture sources.
#include "capture/win_gdi.h"

#include <cstdio>

namespace talvor {
namespace vexa {
namespace rtc {

// Turns failed system calls into text and manages the memory bitmap that pictures are read into
// and the pointer is drawn on. DibSection::Create starts and, on failure, ends with an empty
// section, so Destroy must cope with one that is half built. LastErrorText reads the thread's last
// error, so it has to run before any cleanup call.
std::string HresultText(HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof(code), "0x%08lX", static_cast<unsigned long>(result));
  char* text = nullptr;
  // The system allocates the buffer, hence LocalFree below. An unknown code gives length 0 and
  // leaves just the hex number.
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(result), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out = code;
  if (length > 0 && text != nullptr) {
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
      message.pop_back();
    }
    out += " " + message;
  }
  if (text != nullptr) LocalFree(text);
  return out;
}

std::string LastErrorText(const char* call) {
  // Win32 error 5 becomes 0x80070005 here.
  return std::string(call) + " failed: " + HresultText(HRESULT_FROM_WIN32(GetLastError()));
}

bool DibSection::Create(HDC dc, int width, int height, std::string* error) {
  Destroy();
  dc_ = CreateCompatibleDC(dc);
  if (dc_ == nullptr) {
    *error = LastErrorText("CreateCompatibleDC");
    return false;
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap_ == nullptr || bits == nullptr) {
    *error = LastErrorText("CreateDIBSection");
    Destroy();
    return false;
  }
  bits_ = static_cast<uint8_t*>(bits);
  width_ = width;
  height_ = height;
  // The DC's original bitmap is kept because Destroy must select it back: a bitmap still selected
  // into a DC cannot be deleted.
  previous_bitmap_ = SelectObject(dc_, bitmap_);
  return true;
}

void DibSection::Destroy() {
  if (dc_ != nullptr && previous_bitmap_ != nullptr) SelectObject(dc_, previous_bitmap_);
  previous_bitmap_ = nullptr;
  if (bitmap_ != nullptr) DeleteObject(bitmap_);
  bitmap_ = nullptr;
  bits_ = nullptr;
  width_ = 0;
  height_ = 0;
  if (dc_ != nullptr) DeleteDC(dc_);
  dc_ = nullptr;
}

void DrawCursor(HDC dc, POINT origin) {
  CURSORINFO info{};
  info.cbSize = sizeof(info);
  if (!GetCursorInfo(&info) || (info.flags & CURSOR_SHOWING) == 0 || info.hCursor == nullptr) {
    return;
  }
  ICONINFO icon{};
  if (!GetIconInfo(info.hCursor, &icon)) return;
  // With the pointer at x 500, hotspot 4 and origin 100, the picture starts at x 396.
  const int x = info.ptScreenPos.x - static_cast<int>(icon.xHotspot) - origin.x;
  const int y = info.ptScreenPos.y - static_cast<int>(icon.yHotspot) - origin.y;
  // GetIconInfo made these copies for the caller; keeping them would leak GDI handles on every
  // draw. A monochrome pointer has no colour bitmap.
  if (icon.hbmMask != nullptr) DeleteObject(icon.hbmMask);
  if (icon.hbmColor != nullptr) DeleteObject(icon.hbmColor);
  DrawIconEx(dc, x, y, info.hCursor, 0, 0, 0, nullptr, DI_NORMAL);
  // GDI batches drawing, so it must finish before the pixels are read directly through bits().
  GdiFlush();
}

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor
