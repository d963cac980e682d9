// The preview handler as the preview pane drives it: found through .qln's
// ShellEx key and created in-process as prevhost creates it, given a stream
// on the file and a window of the test's own, then read back pixel by pixel
// with PrintWindow. The pane shows the painting scaled to fit, never
// enlarged: the stored preview while the pane is no larger than it, else the
// composite, both as the plug-in gives them. A document it can't show gets one
// line of text; the file is free from DoPreview on.
//
// The scaler is the system's (StretchBlt in HALFTONE mode), which averages
// the source pixels under each pane pixel; Wine's takes the nearest one. So a
// scaled pixel is held, channel by channel, within the values of the source
// pixels under it and their neighbours, give or take 2 for rounding. A
// picture shown at its own size must match exactly.
#include <gtest/gtest.h>
#include <windows.h>
#include <shobjidl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "builder/painting.h"
#include "tests/cases/desktop_cases.h"
#include "tests/cases/picture_info_cases.h"
#include "tests/wic/shell_client.h"

namespace oxlun::shell_test {
namespace {

using wic_test::PluginPicture;

constexpr int kTolerance = 2;

// A top-level window of the test's, standing in for the preview pane.
class Pane {
 public:
  Pane() {
    WNDCLASSW type{};
    type.lpfnWndProc = DefWindowProcW;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"OXLUN.TestPane";
    RegisterClassW(&type);
    window_ = CreateWindowExW(0, L"OXLUN.TestPane", L"pane", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480,
                              nullptr, nullptr, type.hInstance, nullptr);
  }
  ~Pane() {
    if (window_ != nullptr) DestroyWindow(window_);
  }
  Pane(const Pane&) = delete;
  Pane& operator=(const Pane&) = delete;
  HWND get() const { return window_; }

 private:
  HWND window_ = nullptr;
};

void Pump() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Where pixel x, y of packed BGR rows `width` wide starts.
std::size_t Offset(int x, int y, int width) {
  const std::size_t pixel =
      static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
  return pixel * 3;
}

// A window's client area as packed BGR rows, top row first, through
// PrintWindow into a DIB first filled with a colour no test picture has.
struct Capture {
  int width = 0, height = 0;
  Bytes bgr;
  const std::uint8_t* At(int x, int y) const { return bgr.data() + Offset(x, y, width); }
};

Capture Read(HWND window) {
  Capture capture;
  RECT client;
  GetClientRect(window, &client);
  capture.width = client.right;
  capture.height = client.bottom;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = capture.width;
  info.bmiHeader.biHeight = -capture.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr || bits == nullptr) {
    DeleteDC(dc);
    return capture;
  }
  HGDIOBJ previous = SelectObject(dc, bitmap);
  auto* pixels = static_cast<std::uint8_t*>(bits);
  const std::size_t count =
      static_cast<std::size_t>(capture.width) * static_cast<std::size_t>(capture.height);
  for (std::size_t i = 0; i < count; ++i) {
    pixels[i * 4] = 0xFE, pixels[i * 4 + 1] = 0x01, pixels[i * 4 + 2] = 0xFE, pixels[i * 4 + 3] = 0;
  }
  PrintWindow(window, dc, PW_CLIENTONLY);
  GdiFlush();
  capture.bgr.resize(count * 3);
  for (std::size_t i = 0; i < count; ++i) std::copy_n(pixels + i * 4, 3, &capture.bgr[i * 3]);
  SelectObject(dc, previous);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return capture;
}

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Where a picture of width × height stands in a pane: as large as its
// proportions allow, no larger than itself, centred.
Rect Placed(int width, int height, int paneWidth, int paneHeight) {
  const double scale = std::min(
      {1.0, static_cast<double>(paneWidth) / width, static_cast<double>(paneHeight) / height});
  Rect r;
  r.width = std::max(1, static_cast<int>(std::lround(width * scale)));
  r.height = std::max(1, static_cast<int>(std::lround(height * scale)));
  r.x = (paneWidth - r.width) / 2;
  r.y = (paneHeight - r.height) / 2;
  return r;
}

// The pane holds `source` (top-down BGR rows of the plug-in's) scaled into
// its place for a picture of `width` × `height`, and the background colour,
// the window's unless the pane gave another, everywhere else.
::testing::AssertionResult Shows(const Capture& pane, const PluginPicture& source, int width,
                                 int height, COLORREF window = GetSysColor(COLOR_WINDOW)) {
  if (source.code != 0) return ::testing::AssertionFailure() << "the plug-in gave " << source.code;
  const Rect place = Placed(width, height, pane.width, pane.height);
  const std::uint8_t background[3] = {GetBValue(window), GetGValue(window), GetRValue(window)};
  const int sw = static_cast<int>(source.width), sh = static_cast<int>(source.height);
  const bool exact = place.width == sw && place.height == sh;
  for (int y = 0; y < pane.height; ++y) {
    for (int x = 0; x < pane.width; ++x) {
      const std::uint8_t* got = pane.At(x, y);
      const bool inside =
          x >= place.x && x < place.x + place.width && y >= place.y && y < place.y + place.height;
      if (!inside) {
        if (!std::equal(got, got + 3, background)) {
          return ::testing::AssertionFailure()
                 << "background at " << x << ", " << y << " is " << int{got[0]} << " "
                 << int{got[1]} << " " << int{got[2]};
        }
        continue;
      }
      const int px = x - place.x, py = y - place.y;
      // The source pixels under this pane pixel, and one more on each side.
      const int x0 = std::max(0, px * sw / place.width - 1);
      const int x1 = std::min(sw - 1, ((px + 1) * sw + place.width - 1) / place.width);
      const int y0 = std::max(0, py * sh / place.height - 1);
      const int y1 = std::min(sh - 1, ((py + 1) * sh + place.height - 1) / place.height);
      for (int channel = 0; channel < 3; ++channel) {
        int low = 255, high = 0;
        for (int sy = exact ? py : y0; sy <= (exact ? py : y1); ++sy) {
          for (int sx = exact ? px : x0; sx <= (exact ? px : x1); ++sx) {
            const int v = source.rows[Offset(sx, sy, sw) + static_cast<std::size_t>(channel)];
            low = std::min(low, v);
            high = std::max(high, v);
          }
        }
        const int slack = exact ? 0 : kTolerance;
        if (got[channel] < low - slack || got[channel] > high + slack) {
          return ::testing::AssertionFailure()
                 << "pane pixel " << x << ", " << y << " channel " << channel << " is "
                 << int{got[channel]} << ", outside " << low << " to " << high << " of the " << sw
                 << " x " << sh << " picture drawn at " << place.width << " x " << place.height;
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// The pane holds one line of text, centred, on the background colour; the
// text's pixels are nearer `ink` than the background is.
::testing::AssertionResult ShowsText(const Capture& pane,
                                     COLORREF window = GetSysColor(COLOR_WINDOW),
                                     COLORREF ink = GetSysColor(COLOR_WINDOWTEXT)) {
  const std::uint8_t background[3] = {GetBValue(window), GetGValue(window), GetRValue(window)};
  const auto distance = [](const std::uint8_t* p, COLORREF c) {
    return std::abs(p[0] - GetBValue(c)) + std::abs(p[1] - GetGValue(c)) +
           std::abs(p[2] - GetRValue(c));
  };
  int top = pane.height, bottom = -1;
  for (int y = 0; y < pane.height; ++y) {
    for (int x = 0; x < pane.width; ++x) {
      const std::uint8_t* got = pane.At(x, y);
      if (got[0] == 0xFE && got[1] == 0x01 && got[2] == 0xFE) {
        return ::testing::AssertionFailure() << "pixel " << x << ", " << y << " was never drawn";
      }
      if (!std::equal(got, got + 3, background)) {
        if (distance(got, ink) >= distance(background, ink)) {
          return ::testing::AssertionFailure() << "pixel " << x << ", " << y << " is no text";
        }
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
  }
  if (bottom < 0) return ::testing::AssertionFailure() << "no text in the pane";
  if (bottom - top > 30 || top > pane.height / 2 || bottom < pane.height / 2) {
    return ::testing::AssertionFailure()
           << "text from row " << top << " to " << bottom << ", not one line across the middle";
  }
  return ::testing::AssertionSuccess();
}

// 97 x 61 with a 32 x 20 preview of four solid quarters in colours no
// painting has, so a preview can't pass for a composite or turned about.
builder::DocumentSpec QuarteredPreviewSpec() {
  const builder::PaintingOptions options{.width = 97, .height = 61, .layers = 4, .previewMax = 32};
  builder::DocumentSpec spec = builder::MakePainting(options);
  spec.previewWidth = 32;
  spec.previewHeight = 20;
  spec.previewPixels.assign(32 * 20 * 4, 0);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 32; ++x) {
      std::uint8_t* p = &spec.previewPixels[static_cast<std::size_t>(y * 32 + x) * 4];
      const int quarter = (y < 10 ? 0 : 2) + (x < 16 ? 0 : 1);
      const std::uint8_t colours[4][3] = {{0, 0, 255}, {255, 0, 0}, {0, 255, 0}, {255, 0, 255}};
      std::copy_n(colours[quarter], 3, p);
    }
  }
  return spec;
}

class PreviewHandlerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { plugin_ = host::LoadPlugin(); }
  void SetUp() override {
    ASSERT_NE(plugin_.module, nullptr) << "cannot load " << host::PluginPath();
    // prevhost runs its handlers in a single-threaded apartment.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_NE(pane_.get(), nullptr);
    ASSERT_TRUE(ClassFromKey(HKEY_CLASSES_ROOT, kPreviewHandlerSlot, clsid_));
  }
  void TearDown() override { CoUninitialize(); }

  // Writes `document`, opens the handler on it in a pane of width × height
  // and shows it.
  HRESULT Show(const Bytes& document, int width, int height, Com<IPreviewHandler>& handler) {
    if (!host::WriteHostFile(path_, document)) return E_FAIL;
    HRESULT hr = CreateOnFile(clsid_, path_, STGM_READ, handler);
    if (FAILED(hr)) return hr;
    const RECT rect{0, 0, width, height};
    hr = handler->SetWindow(pane_.get(), &rect);
    if (SUCCEEDED(hr)) hr = handler->DoPreview();
    Pump();
    return hr;
  }

  static HWND WindowOf(IPreviewHandler* handler) {
    Com<IOleWindow> window;
    HWND hwnd = nullptr;
    if (FAILED(handler->QueryInterface(IID_IOleWindow, window.put_void())) ||
        FAILED(window->GetWindow(&hwnd))) {
      return nullptr;
    }
    return hwnd;
  }

  static void Resize(IPreviewHandler* handler, int width, int height) {
    const RECT rect{0, 0, width, height};
    EXPECT_EQ(handler->SetRect(&rect), S_OK);
    Pump();
  }

  PluginPicture Preview(const Bytes& document) const {
    return wic_test::FromPlugin(plugin_, document, true);
  }
  PluginPicture Composite(const Bytes& document) const {
    return wic_test::FromPlugin(plugin_, document, false);
  }

  static inline host::Plugin plugin_;
  Pane pane_;
  CLSID clsid_{};
  host::TempFolder folder_;
  host::HostPath path_ = folder_.File(L"painting.qln");
};

TEST_F(PreviewHandlerTest, RegisteredForThePreviewSurrogate) {
  wchar_t text[64] = {};
  StringFromGUID2(clsid_, text, 64);
  // Explorer shows only the handlers it lists.
  EXPECT_FALSE(ReadString(HKEY_LOCAL_MACHINE, kPreviewHandlers, text).empty());
  // prevhost.exe of the program's own bitness, or the 32-bit one on 64-bit Windows.
  EXPECT_EQ(ClassValue(clsid_, L"", L"AppID"), IsWow64()
                                                   ? L"{534A1E02-D58F-44f0-B58B-36CBED287C7C}"
                                                   : L"{6d2b5079-2f0b-48dd-ab7f-97cec514d30b}");
  EXPECT_EQ(ClassValue(clsid_, L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
}

TEST_F(PreviewHandlerTest, ThePreviewOrTheCompositeScaledToFit) {
  const Bytes quartered = builder::BuildDocument(QuarteredPreviewSpec());
  const Bytes bare = cases::WithoutPreview(QuarteredPreviewSpec());
  struct Case {
    const char* name;
    const Bytes& document;
    int width, height;
    bool preview;
  } const table[] = {
      {"the preview's size", quartered, 32, 20, true},
      {"half the preview", quartered, 16, 10, true},
      {"narrower than the preview", quartered, 20, 40, true},
      {"one column and row more than the preview", quartered, 33, 21, false},
      {"between the preview and the picture", quartered, 60, 40, false},
      {"wider than the picture", quartered, 300, 40, false},
      {"larger than the picture: not enlarged", quartered, 200, 100, false},
      {"no preview stored", bare, 16, 10, false},
  };
  const PluginPicture preview = Preview(quartered);
  const PluginPicture composite = Composite(quartered);
  const PluginPicture bareComposite = Composite(bare);
  for (const Case& c : table) {
    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.width) + " x " +
                 std::to_string(c.height));
    Com<IPreviewHandler> handler;
    ASSERT_EQ(Show(c.document, c.width, c.height, handler), S_OK);
    const HWND window = WindowOf(handler.get());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(GetParent(window), pane_.get());
    const PluginPicture& want = c.preview              ? preview
                                : &c.document == &bare ? bareComposite
                                                       : composite;
    EXPECT_TRUE(Shows(Read(window), want, 97, 61));
    // The document was read whole: the file is the painter's again.
    EXPECT_TRUE(FileIsFree(path_));
    EXPECT_EQ(handler->Unload(), S_OK);
  }
}

TEST_F(PreviewHandlerTest, RedrawsForEverySizeTheFileGone) {
  const Bytes document = builder::BuildDocument(QuarteredPreviewSpec());
  const PluginPicture preview = Preview(document);
  const PluginPicture composite = Composite(document);
  Com<IPreviewHandler> handler;
  ASSERT_EQ(Show(document, 16, 10, handler), S_OK);
  const HWND window = WindowOf(handler.get());
  EXPECT_TRUE(Shows(Read(window), preview, 97, 61));
  ASSERT_TRUE(FileIsFree(path_));
  Resize(handler.get(), 200, 100);
  EXPECT_TRUE(Shows(Read(window), composite, 97, 61));
  Resize(handler.get(), 16, 10);
  EXPECT_TRUE(Shows(Read(window), preview, 97, 61));
  Resize(handler.get(), 50, 61);
  EXPECT_TRUE(Shows(Read(window), composite, 97, 61));
  // A new parent, as when the pane is docked elsewhere.
  Pane other;
  const RECT rect{0, 0, 32, 20};
  EXPECT_EQ(handler->SetWindow(other.get(), &rect), S_OK);
  Pump();
  EXPECT_EQ(GetParent(window), other.get());
  EXPECT_TRUE(Shows(Read(window), preview, 97, 61));
}

TEST_F(PreviewHandlerTest, ADocumentItCannotShowGetsOneLine) {
  struct Case {
    std::string name;
    Bytes document;
    int width, height;
    std::wstring text;  // empty: the stored preview is shown
  };
  std::vector<Case> table;
  for (cases::DamagedCase& c : cases::DamagedDocuments()) {
    const std::wstring text = c.refusal == cases::Refusal::kNoPixels
                                  ? L"This painting has no pixels"
                              : c.refusal == cases::Refusal::kTooManyPixels
                                  ? L"This painting can't be shown: picture larger than the limit"
                                  : L"This painting can't be shown: corrupt data";
    table.push_back({c.name, std::move(c.document), 200, 150, text});
  }
  const Bytes painting = cases::Painting(97, 61, 3, 32, 8);
  table.push_back({"cut inside a layer, in a pane the preview answers",
                   Bytes(painting.begin(),
                         painting.begin() + static_cast<std::ptrdiff_t>(painting.size() * 3 / 5)),
                   32, 20, L""});
  table.push_back({"another format", cases::Padded(cases::Text("\x89PNG\r\n\x1a\n"), 120), 200, 150,
                   L"This painting can't be shown: not a QLN document"});
  table.push_back(
      {"an empty file", {}, 200, 150, L"This painting can't be shown: not a QLN document"});
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    Com<IPreviewHandler> handler;
    ASSERT_EQ(Show(c.document, c.width, c.height, handler), S_OK);
    const HWND window = WindowOf(handler.get());
    ASSERT_NE(window, nullptr);
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    if (c.text.empty()) {
      EXPECT_EQ(std::wstring(text), L"");
      EXPECT_TRUE(Shows(Read(window), Preview(painting), 97, 61));
    } else {
      EXPECT_EQ(Narrow(text), Narrow(c.text));
      EXPECT_TRUE(ShowsText(Read(window)));
      // Resizing keeps the line and reads nothing.
      Resize(handler.get(), 32, 20);
      GetWindowTextW(window, text, 256);
      EXPECT_EQ(Narrow(text), Narrow(c.text));
    }
    EXPECT_TRUE(FileIsFree(path_));
  }
}

TEST_F(PreviewHandlerTest, UnloadReleasesEverythingAndTheHandlerServesAgain) {
  const Bytes first = builder::BuildDocument(QuarteredPreviewSpec());
  const Bytes second = cases::Painting(40, 30, 3, 16, 2);
  Com<IPreviewHandler> handler;
  ASSERT_EQ(Show(first, 32, 20, handler), S_OK);
  const HWND window = WindowOf(handler.get());
  ASSERT_TRUE(IsWindow(window));
  EXPECT_EQ(handler->Unload(), S_OK);
  Pump();
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(WindowOf(handler.get()), nullptr);
  EXPECT_EQ(handler->DoPreview(), E_UNEXPECTED);
  EXPECT_TRUE(FileIsFree(path_));

  // prevhost hands a handler the next file after Unload.
  ASSERT_TRUE(host::WriteHostFile(path_, second));
  Com<IInitializeWithStream> init;
  ASSERT_EQ(handler->QueryInterface(IID_IInitializeWithStream, init.put_void()), S_OK);
  Com<IStream> stream;
  ASSERT_EQ(OpenStream(path_, STGM_READ, stream), S_OK);
  ASSERT_EQ(init->Initialize(stream.get(), STGM_READ), S_OK);
  EXPECT_EQ(init->Initialize(stream.get(), STGM_READ),
            HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED));
  const RECT rect{0, 0, 100, 100};
  ASSERT_EQ(handler->SetWindow(pane_.get(), &rect), S_OK);
  ASSERT_EQ(handler->DoPreview(), S_OK);
  Pump();
  // Read whole by DoPreview: the stream's last reference is ours.
  EXPECT_EQ(stream.get()->AddRef(), 2u);
  EXPECT_EQ(stream.get()->Release(), 1u);
  EXPECT_TRUE(Shows(Read(WindowOf(handler.get())), Composite(second), 40, 30));
}

// Explorer hands the pane's colours and font to the handler, a dark theme's
// among them; they stay for the next document.
TEST_F(PreviewHandlerTest, ThePanesColoursAndFont) {
  const Bytes painting = cases::Painting(40, 30, 3, 16, 2);
  const COLORREF dark = RGB(32, 33, 36), light = RGB(240, 241, 242);
  Com<IPreviewHandler> handler;
  ASSERT_EQ(Show(painting, 120, 90, handler), S_OK);
  Com<IPreviewHandlerVisuals> visuals;
  ASSERT_EQ(handler->QueryInterface(IID_IPreviewHandlerVisuals, visuals.put_void()), S_OK);
  EXPECT_EQ(visuals->SetBackgroundColor(dark), S_OK);
  EXPECT_EQ(visuals->SetTextColor(light), S_OK);
  LOGFONTW font{};
  font.lfHeight = -20;
  std::wcscpy(font.lfFaceName, L"Tahoma");
  EXPECT_EQ(visuals->SetFont(&font), S_OK);
  EXPECT_EQ(visuals->SetFont(nullptr), E_INVALIDARG);
  Pump();
  EXPECT_TRUE(Shows(Read(WindowOf(handler.get())), Composite(painting), 40, 30, dark));
  EXPECT_EQ(handler->Unload(), S_OK);

  Com<IInitializeWithStream> init;
  ASSERT_EQ(handler->QueryInterface(IID_IInitializeWithStream, init.put_void()), S_OK);
  ASSERT_TRUE(host::WriteHostFile(path_, cases::Text("not a painting")));
  Com<IStream> stream;
  ASSERT_EQ(OpenStream(path_, STGM_READ, stream), S_OK);
  ASSERT_EQ(init->Initialize(stream.get(), STGM_READ), S_OK);
  const RECT rect{0, 0, 320, 90};
  ASSERT_EQ(handler->SetWindow(pane_.get(), &rect), S_OK);
  ASSERT_EQ(handler->DoPreview(), S_OK);
  Pump();
  const Capture text = Read(WindowOf(handler.get()));
  EXPECT_TRUE(ShowsText(text, dark, light));
  // The larger font: taller than the default's line of some 13 pixels.
  int top = text.height, bottom = -1;
  for (int y = 0; y < text.height; ++y) {
    for (int x = 0; x < text.width; ++x) {
      if (text.At(x, y)[0] > 128) top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  EXPECT_GE(bottom - top, 14);
}

// A frame that counts what it is handed, as Explorer's is asked for keys.
class Frame final : public IPreviewHandlerFrame {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown || riid == IID_IPreviewHandlerFrame) {
      AddRef();
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE GetWindowContext(PREVIEWHANDLERFRAMEINFO*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* message) override {
    ++keys;
    return message != nullptr && message->wParam == VK_F5 ? S_OK : S_FALSE;
  }
  ULONG references = 1;
  int keys = 0;
};

TEST_F(PreviewHandlerTest, KeysGoToTheFrameAndTheSiteIsLetGo) {
  Frame frame;
  {
    Com<IPreviewHandler> handler;
    ASSERT_EQ(Show(cases::Painting(20, 10, 2, 8, 1), 40, 40, handler), S_OK);
    Com<IObjectWithSite> site;
    ASSERT_EQ(handler->QueryInterface(IID_IObjectWithSite, site.put_void()), S_OK);
    Com<IUnknown> none;
    EXPECT_EQ(site->GetSite(IID_IUnknown, none.put_void()), E_FAIL);
    EXPECT_EQ(handler->TranslateAccelerator(nullptr), S_FALSE);
    EXPECT_EQ(site->SetSite(&frame), S_OK);
    MSG key{};
    key.message = WM_KEYDOWN;
    key.wParam = VK_F5;
    EXPECT_EQ(handler->TranslateAccelerator(&key), S_OK);
    key.wParam = 'A';
    EXPECT_EQ(handler->TranslateAccelerator(&key), S_FALSE);
    EXPECT_EQ(frame.keys, 2);
    Com<IPreviewHandlerFrame> back;
    EXPECT_EQ(site->GetSite(IID_IPreviewHandlerFrame, back.put_void()), S_OK);
    EXPECT_EQ(back.get(), &frame);
  }
  EXPECT_EQ(frame.references, 1u);
}

}  // namespace
}  // namespace oxlun::shell_test
