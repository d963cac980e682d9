// The preview pane's handler. The system's preview surrogate creates it,
// hands it the document as a stream and a window to draw in, and moves that
// window as the pane changes size. It draws the painting scaled to fit, never
// enlarged: the stored preview while the pane is no larger than the preview,
// otherwise the composite. The system's own scaler (StretchBlt, HALFTONE)
// does the scaling.
//
// DoPreview reads the document into memory and lets the stream go at once, so
// the file can be renamed, deleted or saved over while its preview is shown,
// and every later pane size is still answered as the first was. Each picture
// is painted once, when a pane size first asks for it, and kept until Unload.
#include <windows.h>
#include <shobjidl.h>
#include <propsys.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "hosts/picture_service.h"
#include "wic/com_object.h"
#include "wic/handler_ids.h"
#include "wic/stream_source.h"

namespace oxlun::wic {

extern HMODULE g_module;

namespace {

constexpr const wchar_t* kWindowClass = L"OXLUN.PreviewPane";
constexpr std::size_t kMessageChars = 128;

// Registering the class and making a window, or destroying one and
// unregistering, happen as one step, whichever threads the handlers are on.
SRWLOCK g_classLock = SRWLOCK_INIT;

// The largest size of `picture`'s proportions that fits `pane`, never larger
// than the picture itself.
PictureSize Fit(PictureSize picture, PictureSize pane) {
  if (picture.width <= pane.width && picture.height <= pane.height) return picture;
  const std::uint64_t w = picture.width, h = picture.height;
  PictureSize fit;
  if (w * pane.height >= h * pane.width) {  // the pane's width decides
    fit.width = pane.width;
    fit.height = static_cast<std::uint32_t>((h * pane.width + w / 2) / w);
  } else {
    fit.height = pane.height;
    fit.width = static_cast<std::uint32_t>((w * pane.height + h / 2) / h);
  }
  if (fit.width == 0) fit.width = 1;
  if (fit.height == 0) fit.height = 1;
  return fit;
}

// One picture at its own size in a DIB section: 24-bit BGR, top row first.
class PictureBitmap {
 public:
  PictureBitmap() = default;
  PictureBitmap(const PictureBitmap&) = delete;
  PictureBitmap& operator=(const PictureBitmap&) = delete;
  ~PictureBitmap() { Reset(); }

  void Reset() {
    if (bitmap_ != nullptr) DeleteObject(bitmap_);
    bitmap_ = nullptr;
  }
  // The rows to paint into; false when the system has no room for them.
  bool Make(std::uint32_t width, std::uint32_t height, PixelRows& rows) {
    Reset();
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = static_cast<LONG>(width);
    info.bmiHeader.biHeight = -static_cast<LONG>(height);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap_ == nullptr || bits == nullptr) {
      Reset();
      return false;
    }
    const std::ptrdiff_t stride = (static_cast<std::ptrdiff_t>(width) * 3 + 3) & ~std::ptrdiff_t{3};
    rows = PixelRows{static_cast<std::uint8_t*>(bits), stride, width, height, ChannelOrder::kBgr};
    return true;
  }
  HBITMAP handle() const { return bitmap_; }
  explicit operator bool() const { return bitmap_ != nullptr; }

 private:
  HBITMAP bitmap_ = nullptr;
};

// The document DoPreview read, whole, with the service that answers from it.
struct Painting {
  StreamSource source;
  PictureService service{source};
  DocumentHeader header;
};

class PreviewHandler final : public IPreviewHandler,
                             public IInitializeWithStream,
                             public IObjectWithSite,
                             public IOleWindow,
                             public IPreviewHandlerVisuals,
                             private ComObject {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IInitializeWithStream) {
      return AnswerQuery<IInitializeWithStream>(this, true, out);
    }
    if (riid == IID_IObjectWithSite) return AnswerQuery<IObjectWithSite>(this, true, out);
    if (riid == IID_IOleWindow) return AnswerQuery<IOleWindow>(this, true, out);
    if (riid == IID_IPreviewHandlerVisuals) {
      return AnswerQuery<IPreviewHandlerVisuals>(this, true, out);
    }
    return AnswerQuery<IPreviewHandler>(this, riid == IID_IUnknown || riid == IID_IPreviewHandler,
                                        out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefObject(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseObject(); }

  // IInitializeWithStream. The stream is held only until DoPreview.
  HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, DWORD) override {
    if (stream == nullptr) return E_INVALIDARG;
    if (initialized_) return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
    stream->AddRef();
    stream_ = stream;
    initialized_ = true;
    return S_OK;
  }

  // IPreviewHandler.
  HRESULT STDMETHODCALLTYPE SetWindow(HWND parent, const RECT* rect) override {
    if (parent == nullptr || rect == nullptr) return E_INVALIDARG;
    parent_ = parent;
    rect_ = *rect;
    if (window_ != nullptr) {
      ::SetParent(window_, parent_);
      Resized();
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetRect(const RECT* rect) override {
    if (rect == nullptr) return E_INVALIDARG;
    rect_ = *rect;
    if (window_ != nullptr) Resized();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE DoPreview() override {
    if (!initialized_ || parent_ == nullptr) return E_UNEXPECTED;
    if (window_ == nullptr) {
      const HRESULT hr = MakeWindow();
      if (FAILED(hr)) return hr;
    }
    if (stream_ != nullptr) Load();
    Choose();
    InvalidateRect(window_, nullptr, FALSE);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Unload() override {
    DestroyOwnWindow();
    if (stream_ != nullptr) stream_->Release();
    stream_ = nullptr;
    painting_.reset();
    preview_.Reset();
    composite_.Reset();
    shown_ = nullptr;
    picture_ = PictureSize{};
    message_[0] = L'\0';
    initialized_ = false;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetFocus() override {
    if (window_ == nullptr) return S_FALSE;
    ::SetFocus(window_);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE QueryFocus(HWND* focus) override {
    if (focus == nullptr) return E_INVALIDARG;
    *focus = ::GetFocus();
    return *focus != nullptr ? S_OK : E_FAIL;
  }

  // The pane has no keys of its own: the frame gets them all.
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* message) override {
    if (site_ == nullptr) return S_FALSE;
    IPreviewHandlerFrame* frame = nullptr;
    if (FAILED(site_->QueryInterface(IID_IPreviewHandlerFrame, reinterpret_cast<void**>(&frame)))) {
      return S_FALSE;
    }
    const HRESULT hr = frame->TranslateAccelerator(message);
    frame->Release();
    return hr;
  }

  // IObjectWithSite.
  HRESULT STDMETHODCALLTYPE SetSite(IUnknown* site) override {
    if (site != nullptr) site->AddRef();
    if (site_ != nullptr) site_->Release();
    site_ = site;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSite(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (site_ == nullptr) return E_FAIL;
    return site_->QueryInterface(riid, out);
  }

  // IPreviewHandlerVisuals: the pane's own colours and font (a dark theme's,
  // say), kept across Unload, as they belong to the pane, not the document.
  HRESULT STDMETHODCALLTYPE SetBackgroundColor(COLORREF color) override {
    HBRUSH brush = CreateSolidBrush(color);
    if (brush == nullptr) return E_OUTOFMEMORY;
    if (background_ != nullptr) DeleteObject(background_);
    background_ = brush;
    Repaint();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetFont(const LOGFONTW* font) override {
    if (font == nullptr) return E_INVALIDARG;
    HFONT made = CreateFontIndirectW(font);
    if (made == nullptr) return E_OUTOFMEMORY;
    if (font_ != nullptr) DeleteObject(font_);
    font_ = made;
    Repaint();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetTextColor(COLORREF color) override {
    text_ = color;
    haveText_ = true;
    Repaint();
    return S_OK;
  }

  // IOleWindow.
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
    if (window == nullptr) return E_INVALIDARG;
    *window = window_;
    return window_ != nullptr ? S_OK : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

 private:
  ~PreviewHandler() override {
    Unload();
    SetSite(nullptr);
    if (background_ != nullptr) DeleteObject(background_);
    if (font_ != nullptr) DeleteObject(font_);
  }

  void Repaint() {
    if (window_ != nullptr) InvalidateRect(window_, nullptr, FALSE);
  }

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<PreviewHandler*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
      case WM_ERASEBKGND:
        return 1;  // Draw covers every pixel
      case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        if (self != nullptr && dc != nullptr) self->Draw(dc);
        EndPaint(window, &paint);
        return 0;
      }
      case WM_PRINTCLIENT:
        if (self != nullptr) self->Draw(reinterpret_cast<HDC>(wparam));
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  HRESULT MakeWindow() {
    ScopedLock hold(g_classLock);
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = WindowProc;
    type.hInstance = g_module;
    type.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    type.lpszClassName = kWindowClass;
    if (RegisterClassExW(&type) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return HRESULT_FROM_WIN32(GetLastError());
    }
    window_ = CreateWindowExW(0, kWindowClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS,
                              rect_.left, rect_.top, rect_.right - rect_.left,
                              rect_.bottom - rect_.top, parent_, nullptr, g_module, this);
    if (window_ == nullptr) {
      const DWORD error = GetLastError();
      UnregisterClassW(kWindowClass, g_module);
      return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    return S_OK;
  }

  void DestroyOwnWindow() {
    if (window_ == nullptr) return;
    ScopedLock hold(g_classLock);
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
    window_ = nullptr;
    // Fails while another handler's window is open, which is as it should be.
    UnregisterClassW(kWindowClass, g_module);
  }

  void Resized() {
    SetWindowPos(window_, nullptr, rect_.left, rect_.top, rect_.right - rect_.left,
                 rect_.bottom - rect_.top, SWP_NOZORDER | SWP_NOACTIVATE);
    Choose();
    InvalidateRect(window_, nullptr, FALSE);
  }

  PictureSize Pane() const {
    const LONG width = rect_.right - rect_.left, height = rect_.bottom - rect_.top;
    return PictureSize{width > 0 ? static_cast<std::uint32_t>(width) : 0u,
                       height > 0 ? static_cast<std::uint32_t>(height) : 0u};
  }

  // The whole document into memory within the limits, and the stream let go.
  void Load() {
    IStream* stream = stream_;
    stream_ = nullptr;
    std::unique_ptr<Painting> painting(new (std::nothrow) Painting);
    if (painting == nullptr) {
      stream->Release();
      return Fail(ResultCode::kOutOfMemory);
    }
    const HRESULT opened = painting->source.Open(stream);
    stream->Release();
    ResultCode code = FAILED(opened) ? ResultCode::kFileReadError
                                     : painting->service.ReadHeader(painting->header);
    ByteSpan whole;
    if (code == ResultCode::kSuccess) code = painting->service.ReadWhole(whole);
    painting->source.Close();
    if (code != ResultCode::kSuccess) return Fail(code);
    if (painting->header.width == 0 || painting->header.height == 0) {
      return Say(L"This painting has no pixels");
    }
    picture_ = PictureSize{painting->header.width, painting->header.height};
    painting_ = std::move(painting);
  }

  // Shows the picture the pane's size asks for, painting it on first need.
  void Choose() {
    if (painting_ == nullptr) return;  // a message stands
    const PictureSize pane = Pane();
    if (pane.width == 0 || pane.height == 0) return;  // nothing to show yet
    PictureChoice choice;
    ResultCode code = painting_->service.Choose(Fit(picture_, pane), choice);
    if (code != ResultCode::kSuccess) return Fail(code);
    PictureBitmap& bitmap = choice.kind == PictureKind::kPreview ? preview_ : composite_;
    if (!bitmap) {
      if (std::uint64_t{choice.width} * choice.height > painting_->service.limits().maxPixels) {
        return Fail(ResultCode::kPictureTooLarge);
      }
      PixelRows rows;
      if (!bitmap.Make(choice.width, choice.height, rows)) return Fail(ResultCode::kOutOfMemory);
      code = painting_->service.Paint(choice, rows);
      if (code != ResultCode::kSuccess) return Fail(code);
    }
    shown_ = &bitmap;
  }

  void Fail(ResultCode code) {
    // "This painting can't be shown: " and the library's words, which are ASCII.
    constexpr wchar_t kLead[] = L"This painting can't be shown: ";
    std::size_t n = 0;
    for (const wchar_t* p = kLead; *p != L'\0'; ++p) message_[n++] = *p;
    for (const char* p = ResultText(code); *p != '\0' && n + 1 < kMessageChars; ++p) {
      message_[n++] = static_cast<wchar_t>(static_cast<unsigned char>(*p));
    }
    message_[n] = L'\0';
    Shown(message_);
  }

  void Say(const wchar_t* text) {
    std::size_t n = 0;
    for (; text[n] != L'\0' && n + 1 < kMessageChars; ++n) message_[n] = text[n];
    message_[n] = L'\0';
    Shown(message_);
  }

  // A message replaces the picture for good; it is also the window's text,
  // for whoever reads the pane without looking at it.
  void Shown(const wchar_t* text) {
    painting_.reset();
    preview_.Reset();
    composite_.Reset();
    shown_ = nullptr;
    if (window_ != nullptr) SetWindowTextW(window_, text);
  }

  void Draw(HDC dc) {
    RECT client;
    GetClientRect(window_, &client);
    HBRUSH background = background_ != nullptr ? background_ : GetSysColorBrush(COLOR_WINDOW);
    if (shown_ == nullptr || message_[0] != L'\0') {
      FillRect(dc, &client, background);
      if (message_[0] == L'\0') return;
      SetBkMode(dc, TRANSPARENT);
      ::SetTextColor(dc, haveText_ ? text_ : GetSysColor(COLOR_WINDOWTEXT));
      HGDIOBJ font = SelectObject(dc, font_ != nullptr ? font_ : GetStockObject(DEFAULT_GUI_FONT));
      DrawTextW(dc, message_, -1, &client,
                DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
      SelectObject(dc, font);
      return;
    }
    const PictureSize pane{static_cast<std::uint32_t>(client.right),
                           static_cast<std::uint32_t>(client.bottom)};
    const PictureSize fit = Fit(picture_, pane);
    const int w = static_cast<int>(fit.width), h = static_cast<int>(fit.height);
    const int x = (client.right - w) / 2, y = (client.bottom - h) / 2;
    // The pane around the picture, so nothing is drawn twice.
    const RECT bands[] = {{0, 0, client.right, y},
                          {0, y + h, client.right, client.bottom},
                          {0, y, x, y + h},
                          {x + w, y, client.right, y + h}};
    for (const RECT& band : bands) {
      if (band.right > band.left && band.bottom > band.top) FillRect(dc, &band, background);
    }
    BITMAP held;
    if (GetObjectW(shown_->handle(), sizeof held, &held) == 0) return;
    HDC memory = CreateCompatibleDC(dc);
    if (memory == nullptr) return;
    HGDIOBJ previous = SelectObject(memory, shown_->handle());
    if (held.bmWidth == w && held.bmHeight == h) {
      BitBlt(dc, x, y, w, h, memory, 0, 0, SRCCOPY);
    } else {
      const int mode = SetStretchBltMode(dc, HALFTONE);
      POINT origin;
      SetBrushOrgEx(dc, 0, 0, &origin);  // HALFTONE wants it set after the mode
      StretchBlt(dc, x, y, w, h, memory, 0, 0, held.bmWidth, held.bmHeight, SRCCOPY);
      SetBrushOrgEx(dc, origin.x, origin.y, nullptr);
      SetStretchBltMode(dc, mode);
    }
    SelectObject(memory, previous);
    DeleteDC(memory);
  }

  bool initialized_ = false;
  IStream* stream_ = nullptr;  // from Initialize until DoPreview
  IUnknown* site_ = nullptr;
  HWND parent_ = nullptr;
  HWND window_ = nullptr;
  RECT rect_{};
  std::unique_ptr<Painting> painting_;  // from DoPreview until Unload
  PictureSize picture_;                 // the picture's size, which the pane fits
  PictureBitmap preview_;
  PictureBitmap composite_;
  const PictureBitmap* shown_ = nullptr;  // one of the two
  wchar_t message_[kMessageChars] = {};
  HBRUSH background_ = nullptr;  // the pane's, once it says
  HFONT font_ = nullptr;
  COLORREF text_ = 0;
  bool haveText_ = false;
};

}  // namespace

HRESULT CreatePreviewHandler(REFIID riid, void** out) {
  return CreateObject<PreviewHandler>(riid, out);
}

}  // namespace oxlun::wic
