// The Windows screen source: DXGI Desktop Duplication when the system offers
// it for the captured area, else (logged) GDI: BitBlt of the screen with
// CAPTUREBLT into a DIB section. Both land in the same 32-bit top-down DIB
// section, where the pointer is drawn with DrawIconEx; libyuv turns it into
// I420. Monitors come from EnumDisplayMonitors; the screen is the virtual
// screen. Coordinates are real pixels in a per-monitor DPI aware process (the
// host declares that in its manifest). One window is captured by
// window_source_win.cc instead.
#include <windows.h>
#include <d3d11.h>
#include <dxgi1_2.h>

#include <cstring>

#include "capture/capture_area.h"
#include "capture/capture_source.h"
#include "capture/i420_converter.h"
#include "capture/win_gdi.h"
#include "capture/window_source_win.h"

namespace talvor {
namespace vexa {
namespace rtc {
namespace {

template <typename T>
void ReleaseCom(T** object) {
  if (*object != nullptr) {
    (*object)->Release();
    *object = nullptr;
  }
}

BOOL CALLBACK AddMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
  MONITORINFOEXA info{};
  info.cbSize = sizeof(info);
  if (GetMonitorInfoA(monitor, &info)) {
    const RECT& r = info.rcMonitor;
    reinterpret_cast<std::vector<MonitorInfo>*>(list)->push_back(
        {info.szDevice, {r.left, r.top, r.right - r.left, r.bottom - r.top}});
  }
  return TRUE;
}

CaptureArea VirtualScreen() {
  return {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
          GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

// Desktop Duplication of one output, for an area inside it.
class DesktopDuplication {
 public:
  ~DesktopDuplication() { Close(); }

  // False with the reason when the system does not offer it for `area`.
  bool Open(const CaptureArea& area, std::string* error);
  void Close() {
    if (duplication_ != nullptr && holding_frame_) duplication_->ReleaseFrame();
    holding_frame_ = false;
    ReleaseCom(&staging_);
    ReleaseCom(&duplication_);
    ReleaseCom(&context_);
    ReleaseCom(&device_);
  }
  // Copies the area into `bits` (top-down BGRA rows of `stride` bytes).
  bool Grab(uint8_t* bits, int stride, std::string* error);

 private:
  ID3D11Device* device_ = nullptr;
  ID3D11DeviceContext* context_ = nullptr;
  IDXGIOutputDuplication* duplication_ = nullptr;
  ID3D11Texture2D* staging_ = nullptr;
  bool holding_frame_ = false;
  CaptureArea area_;   // in desktop coordinates
  POINT origin_{};     // the output's top left corner
};

bool DesktopDuplication::Open(const CaptureArea& area, std::string* error) {
  area_ = area;
  IDXGIFactory1* factory = nullptr;
  HRESULT result = CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory));
  if (FAILED(result)) {
    *error = "CreateDXGIFactory1: " + HresultText(result);
    return false;
  }
  IDXGIAdapter1* adapter = nullptr;
  IDXGIOutput* output = nullptr;
  for (UINT a = 0; output == nullptr && factory->EnumAdapters1(a, &adapter) == S_OK; ++a) {
    IDXGIOutput* candidate = nullptr;
    for (UINT o = 0; adapter->EnumOutputs(o, &candidate) == S_OK; ++o) {
      DXGI_OUTPUT_DESC desc{};
      candidate->GetDesc(&desc);
      const RECT& r = desc.DesktopCoordinates;
      if (area.x >= r.left && area.y >= r.top && area.x + area.width <= r.right &&
          area.y + area.height <= r.bottom) {
        output = candidate;
        origin_ = {r.left, r.top};
        break;
      }
      candidate->Release();
    }
    if (output == nullptr) ReleaseCom(&adapter);
  }
  factory->Release();
  if (output == nullptr) {
    *error = "no DXGI output holds the area " + AreaText(area);
    return false;
  }
  IDXGIOutput1* output1 = nullptr;
  result = output->QueryInterface(__uuidof(IDXGIOutput1), reinterpret_cast<void**>(&output1));
  output->Release();
  if (FAILED(result)) {
    adapter->Release();
    *error = "IDXGIOutput1: " + HresultText(result);
    return false;
  }
  result = D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0,
                             D3D11_SDK_VERSION, &device_, nullptr, &context_);
  adapter->Release();
  if (FAILED(result)) {
    output1->Release();
    *error = "D3D11CreateDevice: " + HresultText(result);
    return false;
  }
  result = output1->DuplicateOutput(device_, &duplication_);
  output1->Release();
  if (FAILED(result)) {
    *error = "DuplicateOutput: " + HresultText(result);
    Close();
    return false;
  }
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = static_cast<UINT>(area.width);
  desc.Height = static_cast<UINT>(area.height);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_STAGING;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  result = device_->CreateTexture2D(&desc, nullptr, &staging_);
  if (FAILED(result)) {
    *error = "CreateTexture2D: " + HresultText(result);
    Close();
    return false;
  }
  return true;
}

bool DesktopDuplication::Grab(uint8_t* bits, int stride, std::string* error) {
  if (holding_frame_) {
    duplication_->ReleaseFrame();
    holding_frame_ = false;
  }
  DXGI_OUTDUPL_FRAME_INFO info{};
  IDXGIResource* resource = nullptr;
  // Waits at most 100 ms for a change. Without one the staging texture
  // still holds the last picture, which is copied out again: the pointer
  // drawn into the last frame must not stay.
  HRESULT result = duplication_->AcquireNextFrame(100, &info, &resource);
  if (result != DXGI_ERROR_WAIT_TIMEOUT) {
    if (FAILED(result)) {
      *error = "AcquireNextFrame: " + HresultText(result);
      return false;
    }
    holding_frame_ = true;
    ID3D11Texture2D* texture = nullptr;
    result = resource->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&texture));
    resource->Release();
    if (FAILED(result)) {
      *error = "ID3D11Texture2D: " + HresultText(result);
      return false;
    }
    D3D11_BOX box{static_cast<UINT>(area_.x - origin_.x), static_cast<UINT>(area_.y - origin_.y),
                  0, static_cast<UINT>(area_.x - origin_.x + area_.width),
                  static_cast<UINT>(area_.y - origin_.y + area_.height), 1};
    context_->CopySubresourceRegion(staging_, 0, 0, 0, 0, texture, 0, &box);
    texture->Release();
  }
  D3D11_MAPPED_SUBRESOURCE mapped{};
  result = context_->Map(staging_, 0, D3D11_MAP_READ, 0, &mapped);
  if (FAILED(result)) {
    *error = "Map: " + HresultText(result);
    return false;
  }
  const auto* source = static_cast<const uint8_t*>(mapped.pData);
  for (int row = 0; row < area_.height; ++row) {
    std::memcpy(bits + static_cast<std::size_t>(row) * stride,
                source + static_cast<std::size_t>(row) * mapped.RowPitch,
                static_cast<std::size_t>(area_.width) * 4);
  }
  context_->Unmap(staging_, 0);
  return true;
}

class WinScreenSource : public CaptureSource {
 public:
  explicit WinScreenSource(const ScreenRequest& request) : request_(request), layout_(request) {}
  ~WinScreenSource() override { Close(); }

  bool Open(OpenError* error);
  CaptureStatus Capture(uint32_t number, VexaVideoFrame* frame, std::string* message) override;
  CaptureDescription Describe() const override;

 private:
  // Reads the virtual screen and the monitors and chooses the area from them.
  bool ChooseArea(bool* changed, std::string* error);
  // The DIB section and, when offered, the duplication for the layout's area.
  bool CreateBuffers(std::string* error);
  void DestroyBuffers();
  bool Grab(std::string* error);
  void Close();

  const ScreenRequest request_;
  CaptureArea screen_;  // as last read, to notice a change
  CaptureLayout layout_;

  HDC screen_dc_ = nullptr;
  DibSection picture_;
  DesktopDuplication duplication_;
  bool use_dxgi_ = false;
  bool dxgi_reported_ = false;
  I420Converter converter_;
};

bool WinScreenSource::ChooseArea(bool* changed, std::string* error) {
  screen_ = VirtualScreen();
  if (screen_.width <= 0 || screen_.height <= 0) {
    *error = "the desktop has no size (no interactive desktop?)";
    return false;
  }
  std::vector<MonitorInfo> monitors;
  if (request_.monitor >= 0) {
    EnumDisplayMonitors(nullptr, nullptr, &AddMonitor, reinterpret_cast<LPARAM>(&monitors));
  }
  return layout_.Choose(screen_, monitors, changed, error);
}

bool WinScreenSource::Open(OpenError* error) {
  std::string message;
  screen_dc_ = GetDC(nullptr);
  if (screen_dc_ == nullptr) {
    *error = {OpenFailure::kUnavailable, LastErrorText("GetDC of the screen")};
    return false;
  }
  if (!ChooseArea(/*changed=*/nullptr, &message)) {
    *error = {screen_.width > 0 ? OpenFailure::kInvalidRequest : OpenFailure::kUnavailable,
              message};
    return false;
  }
  if (!CreateBuffers(&message)) {
    *error = {OpenFailure::kUnavailable, message};
    return false;
  }
  return true;
}

bool WinScreenSource::CreateBuffers(std::string* error) {
  DestroyBuffers();
  const CaptureArea& area = layout_.area();
  if (!picture_.Create(screen_dc_, area.width, area.height, error)) return false;

  std::string why;
  use_dxgi_ = duplication_.Open(area, &why);
  if (!use_dxgi_ && !dxgi_reported_) {
    // Said once per source: a resize tries again quietly.
    warnings_.push_back("DXGI Desktop Duplication is not available (" + why +
                        "): capturing with GDI");
    dxgi_reported_ = true;
  }
  return true;
}

void WinScreenSource::DestroyBuffers() {
  duplication_.Close();
  use_dxgi_ = false;
  picture_.Destroy();
}

void WinScreenSource::Close() {
  DestroyBuffers();
  if (screen_dc_ != nullptr) ReleaseDC(nullptr, screen_dc_);
  screen_dc_ = nullptr;
}

bool WinScreenSource::Grab(std::string* error) {
  const CaptureArea& area = layout_.area();
  if (use_dxgi_) {
    if (duplication_.Grab(picture_.bits(), picture_.stride(), error)) return true;
    // Access lost (mode change, secure desktop): GDI from here on.
    warnings_.push_back("DXGI Desktop Duplication failed (" + *error + "): capturing with GDI");
    duplication_.Close();
    use_dxgi_ = false;
  }
  if (!BitBlt(picture_.dc(), 0, 0, area.width, area.height, screen_dc_, area.x, area.y,
              SRCCOPY | CAPTUREBLT)) {
    *error = LastErrorText("BitBlt of the screen");
    return false;
  }
  GdiFlush();
  return true;
}

CaptureStatus WinScreenSource::Capture(uint32_t number, VexaVideoFrame* frame,
                                       std::string* message) {
  bool resized = false;
  if (VirtualScreen() != screen_) {
    if (!ChooseArea(&resized, message)) {
      *message = ScreenChangedError(*message);
      return CaptureStatus::kFailed;
    }
    // The duplication belongs to the old mode: make both anew.
    if (!CreateBuffers(message)) return CaptureStatus::kFailed;
  }
  if (!Grab(message)) return CaptureStatus::kFailed;
  const int64_t time_ns = CaptureClockNs();
  if (request_.cursor) DrawCursor(picture_.dc(), {layout_.area().x, layout_.area().y});
  if (!converter_.ConvertFrame(picture_.bits(), picture_.stride(), layout_, number, time_ns, frame,
                               message)) {
    return CaptureStatus::kFailed;
  }
  return resized ? CaptureStatus::kResized : CaptureStatus::kFrame;
}

CaptureDescription WinScreenSource::Describe() const {
  CaptureDescription description = layout_.Describe();
  description.backend = use_dxgi_ ? "dxgi" : "gdi";
  description.cursor = request_.cursor;
  return description;
}

}  // namespace

std::unique_ptr<CaptureSource> OpenScreenSource(const ScreenRequest& request, OpenError* error) {
  if (!request.window.empty()) return OpenWindowSource(request, error);
  auto source = std::make_unique<WinScreenSource>(request);
  if (!source->Open(error)) return nullptr;
  return source;
}

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor
