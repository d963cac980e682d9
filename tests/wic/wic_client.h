// A WIC client as programs are one: the system's imaging factory, documents
// opened by file name or stream and decoded by whatever the factory picks.
// What the codec must give comes from the plug-in of the same bitness.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <wincodec.h>

#include <cstdint>
#include <string>

#include "builder/document_builder.h"
#include "plugin/exports.h"
#include "tests/wic/test_stream.h"
#include "tests/wine/host_library.h"
#include "wic/codec_ids.h"

namespace oxlun::wic_test {

using builder::Bytes;

// Owns one interface reference.
template <typename T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() { Reset(); }
  void Reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }
  T** put() {
    Reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Our identities, to hold the factory's answers to: a client may ask for the
// container format; the decoder is never made from its CLSID here.
using wic::kContainerFormat;
using wic::kDecoderClsid;

inline std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// The HRESULT a WIC client is to see for a code of the plug-in's.
inline HRESULT ExpectedHresult(std::int32_t code) {
  switch (code) {
    case 0: return S_OK;
    case 2: return WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
    case 3: return WINCODEC_ERR_BADIMAGE;
    case 4: return E_OUTOFMEMORY;
  }
  return E_FAIL;
}

// The codec composites no picture of more pixels than this.
inline constexpr std::uint64_t kPixelLimit = 178'000'000;

// The decoder reads the whole header, the layer count too, before it
// answers; the plug-in's picture information needs the size alone.
inline constexpr std::size_t kHeaderBytes = 18;

// Whether the factory's pattern picks the codec for these bytes.
inline bool HasMagic(const Bytes& bytes) {
  return bytes.size() >= 7 && std::string(bytes.begin(), bytes.begin() + 7) == "QUILDOC";
}

// The top-down rows of a bottom-up BGR bits block, packed.
inline Bytes TopDown(HLOCAL bits, std::uint32_t width, std::uint32_t height) {
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
  const std::size_t row = static_cast<std::size_t>(width) * 3;
  Bytes out(row * height);
  if (out.empty()) return out;
  const auto* in = static_cast<const std::uint8_t*>(LocalLock(bits));
  if (in == nullptr) return {};
  for (std::uint32_t y = 0; y < height; ++y) {
    std::copy_n(in + (height - 1 - y) * stride, row, out.begin() + static_cast<std::ptrdiff_t>(y * row));
  }
  LocalUnlock(bits);
  return out;
}

// What the plug-in gives for a document in memory: the code and, on success,
// the picture as top-down rows.
struct PluginPicture {
  std::int32_t info = -1;  // GetPictureInfo's code
  std::int32_t infoWidth = 0, infoHeight = 0;
  std::int32_t code = -1;
  std::uint32_t width = 0, height = 0;
  Bytes rows;
};

inline std::uint32_t HeaderU32(HLOCAL block, std::size_t at) {
  const auto* p = static_cast<const std::uint8_t*>(LocalLock(block));
  if (p == nullptr) return 0;
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | p[at + static_cast<std::size_t>(i)];
  LocalUnlock(block);
  return v;
}

// GetPicture or GetPreview through the plug-in's exports.
inline PluginPicture FromPlugin(const host::Plugin& plugin, const Bytes& doc, bool preview) {
  PluginPicture p;
  PictureInfo info;
  const auto* buf = reinterpret_cast<const char*>(doc.data());
  const auto len = static_cast<OxlunLength>(doc.size());
  p.info = plugin.getPictureInfo(buf, len, 1, &info);
  p.infoWidth = info.width;
  p.infoHeight = info.height;
  HLOCAL header = nullptr, bits = nullptr;
  p.code = (preview ? plugin.getPreview : plugin.getPicture)(buf, len, 1, &header, &bits, nullptr, 0);
  if (p.code == 0) {
    p.width = HeaderU32(header, 4);
    p.height = HeaderU32(header, 8);
    p.rows = TopDown(bits, p.width, p.height);
  }
  if (header != nullptr) LocalFree(header);
  if (bits != nullptr) LocalFree(bits);
  return p;
}

// Every pixel of a source, top-down and packed; the HRESULT of the copy.
inline HRESULT ReadAll(IWICBitmapSource* source, Bytes& rows, UINT& width, UINT& height) {
  HRESULT hr = source->GetSize(&width, &height);
  if (FAILED(hr)) return hr;
  // No test reads a picture anywhere near this large.
  if (static_cast<std::uint64_t>(width) * height > (std::uint64_t{1} << 24)) return E_UNEXPECTED;
  rows.assign(static_cast<std::size_t>(width) * 3 * height, 0);
  return source->CopyPixels(nullptr, width * 3, static_cast<UINT>(rows.size()),
                            rows.empty() ? reinterpret_cast<BYTE*>(&width) : rows.data());
}

// A suite that talks to the system's imaging factory from a multithreaded
// apartment and has the plug-in at hand to say what the codec must give.
class WicTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { plugin_ = host::LoadPlugin(); }
  void SetUp() override {
    ASSERT_NE(plugin_.module, nullptr) << "cannot load " << host::PluginPath();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    const HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IWICImagingFactory, factory_.put_void());
    ASSERT_EQ(hr, S_OK) << Hex(hr);
  }
  void TearDown() override {
    factory_.Reset();
    CoUninitialize();
  }

  // A stream of the factory's own over `bytes`, which must outlive it.
  HRESULT MemoryStream(const Bytes& bytes, Com<IWICStream>& stream) const {
    HRESULT hr = factory_->CreateStream(stream.put());
    if (FAILED(hr)) return hr;
    static BYTE empty = 0;
    return stream->InitializeFromMemory(bytes.empty() ? &empty : const_cast<BYTE*>(bytes.data()),
                                        static_cast<DWORD>(bytes.size()));
  }

  HRESULT DecodeMemory(const Bytes& bytes, Com<IWICBitmapDecoder>& decoder) const {
    Com<IWICStream> stream;
    HRESULT hr = MemoryStream(bytes, stream);
    if (FAILED(hr)) return hr;
    return factory_->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                             decoder.put());
  }

  HRESULT DecodeFile(const host::HostPath& path, Com<IWICBitmapDecoder>& decoder) const {
    return factory_->CreateDecoderFromFilename(path.wide().c_str(), nullptr, GENERIC_READ,
                                               WICDecodeMetadataCacheOnDemand, decoder.put());
  }

  // Decodes `doc` as a client would and holds the outcome to the plug-in's.
  void ExpectSameAsPlugin(const Bytes& doc, const host::HostPath* path) {
    const PluginPicture want = FromPlugin(plugin_, doc, false);
    Com<IWICBitmapDecoder> decoder;
    const HRESULT created = path != nullptr ? DecodeFile(*path, decoder) : DecodeMemory(doc, decoder);
    if (!HasMagic(doc)) {
      EXPECT_EQ(created, WINCODEC_ERR_COMPONENTNOTFOUND) << Hex(created);
      return;
    }
    if (want.info != 0) {
      EXPECT_EQ(created, ExpectedHresult(want.info)) << Hex(created);
      return;
    }
    if (doc.size() < kHeaderBytes) {
      // Cut within the header: refused at once, as the plug-in refuses its picture.
      EXPECT_EQ(want.code, 3);
      EXPECT_EQ(created, WINCODEC_ERR_BADIMAGE) << Hex(created);
      return;
    }
    ASSERT_EQ(created, S_OK) << Hex(created);
    Com<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(decoder->GetFrame(0, frame.put()), S_OK);
    UINT width = 0, height = 0;
    EXPECT_EQ(frame->GetSize(&width, &height), S_OK);
    EXPECT_EQ(width, static_cast<UINT>(want.infoWidth));
    EXPECT_EQ(height, static_cast<UINT>(want.infoHeight));
    if (static_cast<std::uint64_t>(width) * height > kPixelLimit) {
      // Refused before compositing, whatever the plug-in would say.
      const WICRect corner = {0, 0, 1, 1};
      BYTE pixel[3] = {};
      const HRESULT copied = frame->CopyPixels(&corner, 3, 3, pixel);
      EXPECT_EQ(copied, WINCODEC_ERR_IMAGESIZEOUTOFRANGE) << Hex(copied);
      return;
    }
    Bytes rows;
    const HRESULT copied = ReadAll(frame.get(), rows, width, height);
    EXPECT_EQ(copied, ExpectedHresult(want.code)) << Hex(copied) << " for code " << want.code;
    if (want.code == 0) EXPECT_EQ(rows, want.rows);
  }

  static inline host::Plugin plugin_;
  Com<IWICImagingFactory> factory_;
};

}  // namespace oxlun::wic_test
