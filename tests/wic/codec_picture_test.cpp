// Documents decoded through the system's imaging factory: the frame's pixels,
// any rectangle of them at any stride, requests that must be refused, the
// stored preview, and the decoder's answers as a WIC client reads them.
#include <gtest/gtest.h>
#include <windows.h>
#include <wincodec.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "builder/painting.h"
#include "tests/cases/concurrency_cases.h"
#include "tests/cases/large_cases.h"
#include "tests/cases/picture_cases.h"
#include "tests/cases/preview_cases.h"
#include "tests/wic/wic_client.h"

namespace oxlun::wic_test {
namespace {

class PictureTest : public WicTest {
 protected:
  void OpenFrame(const Bytes& doc, Com<IWICBitmapDecoder>& decoder, Com<IWICBitmapFrameDecode>& frame) {
    HRESULT hr = DecodeMemory(doc, decoder);
    ASSERT_EQ(hr, S_OK) << Hex(hr);
    ASSERT_EQ(decoder->GetFrame(0, frame.put()), S_OK);
  }
};

TEST_F(PictureTest, EveryCaseGivesThePluginsPictureFromMemoryAndFromFile) {
  host::TempFolder folder;
  for (const cases::PictureCase& c : cases::PictureCases()) {
    SCOPED_TRACE(c.name);
    {
      SCOPED_TRACE("stream");
      ExpectSameAsPlugin(c.document, nullptr);
    }
    const host::HostPath path = folder.File(L"case.qln");
    ASSERT_TRUE(host::WriteHostFile(path, c.document));
    SCOPED_TRACE("file name");
    ExpectSameAsPlugin(c.document, &path);
  }
}

TEST_F(PictureTest, PaintingsOfSeveralSizes) {
  for (std::uint16_t width : {1, 2, 3, 301}) {
    const builder::PaintingOptions options{
        .width = width, .height = static_cast<std::uint16_t>(width == 301 ? 203 : 5), .layers = 5,
        .seed = width};
    SCOPED_TRACE("width " + std::to_string(width));
    ExpectSameAsPlugin(builder::BuildDocument(builder::MakePainting(options)), nullptr);
  }
}

constexpr BYTE kFill = 0xA5;

// A 37 × 23 painting and its picture, for the rectangle tests.
struct Painting {
  Bytes doc;
  PluginPicture picture;
};

Painting SmallPainting(const host::Plugin& plugin) {
  const builder::PaintingOptions options{.width = 37, .height = 23, .layers = 4, .previewMax = 16};
  Painting p;
  p.doc = builder::BuildDocument(builder::MakePainting(options));
  p.picture = FromPlugin(plugin, p.doc, false);
  return p;
}

TEST_F(PictureTest, RectanglesAtPaddedStrides) {
  const Painting p = SmallPainting(plugin_);
  ASSERT_EQ(p.picture.code, 0);
  Com<IWICBitmapDecoder> decoder;
  Com<IWICBitmapFrameDecode> frame;
  OpenFrame(p.doc, decoder, frame);
  const WICRect rects[] = {{0, 0, 37, 23}, {0, 0, 1, 1}, {36, 22, 1, 1}, {5, 3, 11, 7},
                           {0, 22, 37, 1}, {36, 0, 1, 23}, {12, 9, 25, 14}};
  for (const WICRect& rc : rects) {
    for (UINT extra : {0u, 1u, 3u, 64u}) {
      SCOPED_TRACE("rect " + std::to_string(rc.X) + "," + std::to_string(rc.Y) + " " +
                   std::to_string(rc.Width) + "x" + std::to_string(rc.Height) + ", stride +" +
                   std::to_string(extra));
      const UINT row = static_cast<UINT>(rc.Width) * 3;
      const UINT stride = row + extra;
      const UINT size = stride * static_cast<UINT>(rc.Height - 1) + row;
      // Guard bytes after the buffer's end stay untouched too.
      Bytes buffer(size + 16, kFill);
      ASSERT_EQ(frame->CopyPixels(&rc, stride, size, buffer.data()), S_OK);
      Bytes want(size + 16, kFill);
      for (INT y = 0; y < rc.Height; ++y) {
        const std::size_t from = (static_cast<std::size_t>(rc.Y + y) * 37 + static_cast<std::size_t>(rc.X)) * 3;
        std::copy_n(p.picture.rows.begin() + static_cast<std::ptrdiff_t>(from), row,
                    want.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * stride));
      }
      EXPECT_EQ(buffer, want);
    }
  }
}

// The part of a packed top-down picture `width` pixels wide that `rc` names,
// at `stride`, in a buffer of `size` bytes otherwise full of kFill.
Bytes Expected(const Bytes& picture, UINT width, const WICRect& rc, UINT stride, std::size_t size) {
  Bytes want(size, kFill);
  const std::size_t row = static_cast<std::size_t>(rc.Width) * 3;
  for (INT y = 0; y < rc.Height; ++y) {
    const std::size_t from = (static_cast<std::size_t>(rc.Y + y) * width + static_cast<std::size_t>(rc.X)) * 3;
    std::copy_n(picture.begin() + static_cast<std::ptrdiff_t>(from), row,
                want.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * stride));
  }
  return want;
}

std::string Describe(const WICRect& rc, UINT stride) {
  return "rect " + std::to_string(rc.X) + "," + std::to_string(rc.Y) + " " + std::to_string(rc.Width) +
         "x" + std::to_string(rc.Height) + " at stride " + std::to_string(stride);
}

// Every rectangle inside a small picture, empty ones too, from one frame;
// and each kind of first request on a fresh frame (the whole picture goes
// straight into the caller's buffer, anything else through the frame's own
// rows), followed by the whole picture again.
TEST_F(PictureTest, RectanglesOfEveryShapeAgainstTheWholePicture) {
  const builder::PaintingOptions options{.width = 7, .height = 5, .layers = 4, .seed = 9};
  const Bytes doc = builder::BuildDocument(builder::MakePainting(options));
  const PluginPicture picture = FromPlugin(plugin_, doc, false);
  ASSERT_EQ(picture.code, 0);
  const INT w = 7, h = 5;
  {
    Com<IWICBitmapDecoder> decoder;
    Com<IWICBitmapFrameDecode> frame;
    OpenFrame(doc, decoder, frame);
    for (INT x = 0; x <= w; ++x) {
      for (INT y = 0; y <= h; ++y) {
        for (INT rw = 0; x + rw <= w; ++rw) {
          for (INT rh = 0; y + rh <= h; ++rh) {
            const WICRect rc = {x, y, rw, rh};
            const UINT stride = static_cast<UINT>(rw) * 3 + static_cast<UINT>(x % 3);
            const UINT size = rh == 0 ? 0 : stride * static_cast<UINT>(rh - 1) + static_cast<UINT>(rw) * 3;
            Bytes buffer(size + 8, kFill);
            ASSERT_EQ(frame->CopyPixels(&rc, stride, size, buffer.data()), S_OK) << Describe(rc, stride);
            ASSERT_EQ(buffer, Expected(picture.rows, 7, rc, stride, buffer.size())) << Describe(rc, stride);
          }
        }
      }
    }
  }
  const WICRect whole = {0, 0, w, h};
  struct First {
    WICRect rect;
    UINT padding;
  } firsts[] = {{whole, 0}, {whole, 1}, {whole, 2}, {whole, 64}, {{0, 0, 1, 1}, 0},
                {{6, 4, 1, 1}, 0}, {{0, 4, 7, 1}, 5}, {{2, 1, 3, 3}, 0}, {{0, 0, 7, 4}, 0}};
  for (const First& first : firsts) {
    SCOPED_TRACE("first " + Describe(first.rect, first.padding));
    Com<IWICBitmapDecoder> decoder;
    Com<IWICBitmapFrameDecode> frame;
    OpenFrame(doc, decoder, frame);
    for (const WICRect& rc : {first.rect, whole}) {
      const UINT stride = static_cast<UINT>(rc.Width) * 3 + first.padding;
      const UINT size = stride * static_cast<UINT>(rc.Height - 1) + static_cast<UINT>(rc.Width) * 3;
      Bytes buffer(size + 16, kFill);
      ASSERT_EQ(frame->CopyPixels(&rc, stride, size, buffer.data()), S_OK) << Describe(rc, stride);
      EXPECT_EQ(buffer, Expected(picture.rows, 7, rc, stride, buffer.size())) << Describe(rc, stride);
    }
  }
}

// The size and the pixel format are the header's, before the pixels are read
// and after, whether the read succeeded or not, and they are the size of the
// pixels given.
TEST_F(PictureTest, SizeAndFormatHoldBeforeAndAfterThePixels) {
  builder::DocumentSpec cut = builder::MakePainting(cases::SmallPainting(31, 17, 4, 5));
  Bytes stream = builder::Compress(cut.layers[2].pixels);
  stream.resize(stream.size() / 2);
  cut.layers[2].stream = stream;
  struct Case {
    const char* name;
    Bytes doc;
    UINT width, height;
    HRESULT pixels;
  } table[] = {
      {"painting", builder::BuildDocument(builder::MakePainting(cases::SmallPainting(31, 17, 4, 4))), 31,
       17, S_OK},
      {"a layer cut short", builder::BuildDocument(cut), 31, 17, WINCODEC_ERR_BADIMAGE},
      {"over the pixel limit", builder::BuildDocument(cases::HugePreviewClaim(13342)), 13342, 13342,
       WINCODEC_ERR_IMAGESIZEOUTOFRANGE},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    Com<IWICBitmapDecoder> decoder;
    Com<IWICBitmapFrameDecode> frame;
    OpenFrame(c.doc, decoder, frame);
    const auto expectShape = [&](const char* when) {
      SCOPED_TRACE(when);
      UINT width = 0, height = 0;
      EXPECT_EQ(frame->GetSize(&width, &height), S_OK);
      EXPECT_EQ(width, c.width);
      EXPECT_EQ(height, c.height);
      WICPixelFormatGUID format{};
      EXPECT_EQ(frame->GetPixelFormat(&format), S_OK);
      EXPECT_TRUE(format == GUID_WICPixelFormat24bppBGR);
    };
    expectShape("before the pixels");
    const WICRect corner = {0, 0, 1, 1};
    BYTE pixel[3] = {};
    Bytes rows;
    UINT width = 0, height = 0;
    // The whole of a picture past the limit is no test's to allocate.
    const HRESULT whole = c.pixels == WINCODEC_ERR_IMAGESIZEOUTOFRANGE
                              ? frame->CopyPixels(&corner, 3, 3, pixel)
                              : ReadAll(frame.get(), rows, width, height);
    EXPECT_EQ(whole, c.pixels) << Hex(whole);
    if (SUCCEEDED(whole)) {
      EXPECT_EQ(rows.size(), std::size_t{c.width} * 3 * c.height);
      EXPECT_EQ(rows, FromPlugin(plugin_, c.doc, false).rows);
    }
    expectShape("after the whole picture");
    EXPECT_EQ(frame->CopyPixels(&corner, 3, 3, pixel), c.pixels);
    expectShape("after a rectangle");
  }
}

// A thumbnail reads the header and the stored preview, never the layers
// after them; the frame then reads the rest once.
TEST_F(PictureTest, AThumbnailReadsTheHeaderAndThePreviewAlone) {
  const builder::PaintingOptions options{.width = 640, .height = 480, .layers = 8, .previewMax = 128};
  const builder::DocumentSpec spec = builder::MakePainting(options);
  const Bytes doc = builder::BuildDocument(spec);
  // The header, the image information, the preview's own header and its pixels.
  const std::size_t previewEnd =
      12 + spec.infoLength + 8 + std::size_t{spec.previewWidth} * spec.previewHeight * 4;
  ASSERT_LT(previewEnd * 10, doc.size());
  const PluginPicture preview = FromPlugin(plugin_, doc, true);
  const PluginPicture picture = FromPlugin(plugin_, doc, false);
  ASSERT_EQ(preview.code, 0);
  ASSERT_EQ(picture.code, 0);
  // What the factory reads to pick a decoder by its pattern, on top.
  constexpr std::uint64_t kSlack = 4096;
  TestStream stream(doc);
  {
    Com<IWICBitmapDecoder> decoder;
    const HRESULT hr = factory_->CreateDecoderFromStream(&stream, nullptr, WICDecodeMetadataCacheOnDemand,
                                                         decoder.put());
    ASSERT_EQ(hr, S_OK) << Hex(hr);
    EXPECT_LE(stream.bytesRead, kHeaderBytes + kSlack);
    Com<IWICBitmapSource> thumbnail;
    ASSERT_EQ(decoder->GetThumbnail(thumbnail.put()), S_OK);
    Bytes rows;
    UINT width = 0, height = 0;
    ASSERT_EQ(ReadAll(thumbnail.get(), rows, width, height), S_OK);
    EXPECT_EQ(rows, preview.rows);
    std::printf("a thumbnail of a %zu-byte document read %llu bytes, the furthest %zu\n", doc.size(),
                static_cast<unsigned long long>(stream.bytesRead), stream.furthest);
    EXPECT_LE(stream.furthest, previewEnd);
    EXPECT_LE(stream.bytesRead, previewEnd + kSlack);

    Com<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(decoder->GetFrame(0, frame.put()), S_OK);
    ASSERT_EQ(ReadAll(frame.get(), rows, width, height), S_OK);
    EXPECT_EQ(rows, picture.rows);
    EXPECT_EQ(stream.furthest, doc.size());
    EXPECT_LE(stream.bytesRead, doc.size() + kSlack);
    // The frame read the stream to its end and let it go.
    EXPECT_EQ(stream.References(), 1);
  }
  EXPECT_EQ(stream.References(), 1);
}

TEST_F(PictureTest, RefusedRequestsWriteNothing) {
  const Painting p = SmallPainting(plugin_);
  Com<IWICBitmapDecoder> decoder;
  Com<IWICBitmapFrameDecode> frame;
  OpenFrame(p.doc, decoder, frame);
  struct Request {
    const char* name;
    WICRect rect;
    INT strideDelta;  // from the rectangle's row
    INT sizeDelta;    // from the bytes the request needs
    HRESULT want;
  } requests[] = {
      {"negative x", {-1, 0, 2, 2}, 0, 0, E_INVALIDARG},
      {"negative y", {0, -1, 2, 2}, 0, 0, E_INVALIDARG},
      {"negative width", {4, 4, -2, 2}, 0, 0, E_INVALIDARG},
      {"negative height", {4, 4, 2, -2}, 0, 0, E_INVALIDARG},
      {"one column too wide", {0, 0, 38, 1}, 0, 0, E_INVALIDARG},
      {"one row too tall", {0, 0, 1, 24}, 0, 0, E_INVALIDARG},
      {"starts past the right edge", {37, 0, 1, 1}, 0, 0, E_INVALIDARG},
      {"starts below the picture", {0, 23, 1, 1}, 0, 0, E_INVALIDARG},
      {"x + width wraps 32 bits", {INT_MAX, 0, INT_MAX, 1}, 0, 0, E_INVALIDARG},
      {"y + height wraps 32 bits", {0, 2, 1, INT_MAX}, 0, 0, E_INVALIDARG},
      {"stride one byte short of the row", {0, 0, 10, 2}, -1, 0, E_INVALIDARG},
      {"buffer one byte short", {0, 0, 37, 23}, 0, -1, WINCODEC_ERR_INSUFFICIENTBUFFER},
      {"buffer short by the stride's padding", {3, 3, 5, 5}, 9, -10, WINCODEC_ERR_INSUFFICIENTBUFFER},
  };
  for (const Request& r : requests) {
    SCOPED_TRACE(r.name);
    // Sized for the part of the rectangle inside the picture, so that a
    // rectangle reaching outside is refused for itself, not for the buffer.
    const std::int64_t row = std::int64_t{std::clamp(r.rect.Width, 1, 37)} * 3;
    const UINT stride = static_cast<UINT>(row + r.strideDelta);
    const std::int64_t rows = std::clamp(r.rect.Height, 1, 23);
    const UINT size = static_cast<UINT>(stride * (rows - 1) + row + r.sizeDelta);
    Bytes buffer(4096, kFill);
    ASSERT_LE(size, buffer.size());
    EXPECT_EQ(frame->CopyPixels(&r.rect, stride, size, buffer.data()), r.want);
    EXPECT_EQ(buffer, Bytes(4096, kFill));
  }
  EXPECT_EQ(frame->CopyPixels(nullptr, 37 * 3, 37 * 3 * 23, nullptr), E_INVALIDARG);
  // An empty rectangle inside the picture asks for nothing.
  Bytes buffer(16, kFill);
  const WICRect empty = {3, 3, 0, 0};
  EXPECT_EQ(frame->CopyPixels(&empty, 0, 0, buffer.data()), S_OK);
  EXPECT_EQ(buffer, Bytes(16, kFill));
}

// GetPreview, and GetThumbnail on the decoder and on its frame, all give the
// stored preview exactly, or say there is none.
TEST_F(PictureTest, ThumbnailsAreTheStoredPreview) {
  std::vector<std::pair<std::string, Bytes>> docs;
  for (const cases::PreviewCase& c : cases::PreviewCases()) docs.emplace_back(c.name, c.document);
  docs.emplace_back("painting", SmallPainting(plugin_).doc);
  for (const auto& [name, doc] : docs) {
    SCOPED_TRACE(name);
    if (!HasMagic(doc)) continue;
    const PluginPicture want = FromPlugin(plugin_, doc, true);
    Com<IWICBitmapDecoder> decoder;
    const HRESULT created = DecodeMemory(doc, decoder);
    if (want.info != 0) {
      EXPECT_EQ(created, ExpectedHresult(want.info));
      continue;
    }
    ASSERT_EQ(created, S_OK) << Hex(created);
    Com<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(decoder->GetFrame(0, frame.put()), S_OK);
    const HRESULT wantHr = want.code == 2 ? WINCODEC_ERR_CODECNOTHUMBNAIL : ExpectedHresult(want.code);
    for (int way = 0; way < 3; ++way) {
      SCOPED_TRACE(way == 0 ? "decoder GetThumbnail" : way == 1 ? "decoder GetPreview" : "frame GetThumbnail");
      Com<IWICBitmapSource> source;
      const HRESULT hr = way == 0   ? decoder->GetThumbnail(source.put())
                         : way == 1 ? decoder->GetPreview(source.put())
                                    : frame->GetThumbnail(source.put());
      EXPECT_EQ(hr, wantHr) << Hex(hr) << " for code " << want.code;
      if (FAILED(hr)) {
        EXPECT_FALSE(source);
        continue;
      }
      ASSERT_TRUE(source);
      WICPixelFormatGUID format{};
      EXPECT_EQ(source->GetPixelFormat(&format), S_OK);
      EXPECT_TRUE(format == GUID_WICPixelFormat24bppBGR);
      Bytes rows;
      UINT width = 0, height = 0;
      EXPECT_EQ(ReadAll(source.get(), rows, width, height), S_OK);
      EXPECT_EQ(width, want.width);
      EXPECT_EQ(height, want.height);
      EXPECT_EQ(rows, want.rows);
    }
  }
}

TEST_F(PictureTest, PreviewRectanglesAreCheckedLikeTheFrames) {
  const Painting p = SmallPainting(plugin_);
  const PluginPicture want = FromPlugin(plugin_, p.doc, true);
  ASSERT_EQ(want.code, 0);
  ASSERT_GT(want.width, 2u);
  Com<IWICBitmapDecoder> decoder;
  ASSERT_EQ(DecodeMemory(p.doc, decoder), S_OK);
  Com<IWICBitmapSource> preview;
  ASSERT_EQ(decoder->GetThumbnail(preview.put()), S_OK);
  const INT w = static_cast<INT>(want.width), h = static_cast<INT>(want.height);
  const WICRect lastColumn = {w - 1, 0, 1, h};
  Bytes buffer(static_cast<std::size_t>(h) * 8, kFill);
  ASSERT_EQ(preview->CopyPixels(&lastColumn, 8, static_cast<UINT>(buffer.size()), buffer.data()), S_OK);
  for (INT y = 0; y < h; ++y) {
    const std::size_t at = (static_cast<std::size_t>(y) * want.width + want.width - 1) * 3;
    EXPECT_EQ(Bytes(buffer.begin() + y * 8, buffer.begin() + y * 8 + 3),
              Bytes(want.rows.begin() + static_cast<std::ptrdiff_t>(at),
                    want.rows.begin() + static_cast<std::ptrdiff_t>(at + 3)));
    EXPECT_EQ(Bytes(buffer.begin() + y * 8 + 3, buffer.begin() + y * 8 + 8), Bytes(5, kFill));
  }
  const WICRect outside = {w - 1, 0, 2, 1};
  EXPECT_EQ(preview->CopyPixels(&outside, 8, 8, buffer.data()), E_INVALIDARG);
  EXPECT_EQ(preview->CopyPixels(nullptr, want.width * 3, want.width * 3 * want.height - 1, buffer.data()),
            WINCODEC_ERR_INSUFFICIENTBUFFER);
}

TEST_F(PictureTest, DecoderAndFrameAnswerAsAPlainOneFrameImage) {
  const Painting p = SmallPainting(plugin_);
  Com<IWICBitmapDecoder> decoder;
  Com<IWICBitmapFrameDecode> frame;
  OpenFrame(p.doc, decoder, frame);

  GUID container{};
  EXPECT_EQ(decoder->GetContainerFormat(&container), S_OK);
  EXPECT_TRUE(container == kContainerFormat);
  UINT count = 0;
  EXPECT_EQ(decoder->GetFrameCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  Com<IWICBitmapFrameDecode> second;
  EXPECT_EQ(decoder->GetFrame(1, second.put()), WINCODEC_ERR_FRAMEMISSING);
  EXPECT_FALSE(second);

  Com<IWICPalette> palette;
  ASSERT_EQ(factory_->CreatePalette(palette.put()), S_OK);
  EXPECT_EQ(decoder->CopyPalette(palette.get()), WINCODEC_ERR_PALETTEUNAVAILABLE);
  EXPECT_EQ(frame->CopyPalette(palette.get()), WINCODEC_ERR_PALETTEUNAVAILABLE);
  Com<IWICMetadataQueryReader> metadata;
  EXPECT_EQ(decoder->GetMetadataQueryReader(metadata.put()), WINCODEC_ERR_UNSUPPORTEDOPERATION);
  EXPECT_EQ(frame->GetMetadataQueryReader(metadata.put()), WINCODEC_ERR_UNSUPPORTEDOPERATION);
  UINT contexts = 99;
  EXPECT_EQ(decoder->GetColorContexts(0, nullptr, &contexts), S_OK);
  EXPECT_EQ(contexts, 0u);
  contexts = 99;
  EXPECT_EQ(frame->GetColorContexts(0, nullptr, &contexts), S_OK);
  EXPECT_EQ(contexts, 0u);

  WICPixelFormatGUID format{};
  EXPECT_EQ(frame->GetPixelFormat(&format), S_OK);
  EXPECT_TRUE(format == GUID_WICPixelFormat24bppBGR);
  double dpiX = 0, dpiY = 0;
  EXPECT_EQ(frame->GetResolution(&dpiX, &dpiY), S_OK);
  EXPECT_EQ(dpiX, 96.0);
  EXPECT_EQ(dpiY, 96.0);

  // The factory's own description of the decoder it picked.
  Com<IWICBitmapDecoderInfo> info;
  ASSERT_EQ(decoder->GetDecoderInfo(info.put()), S_OK);
  CLSID clsid{};
  EXPECT_EQ(info->GetCLSID(&clsid), S_OK);
  EXPECT_TRUE(clsid == kDecoderClsid);
  GUID infoContainer{};
  EXPECT_EQ(info->GetContainerFormat(&infoContainer), S_OK);
  EXPECT_TRUE(infoContainer == kContainerFormat);
  wchar_t text[128] = {};
  UINT n = 0;
  EXPECT_EQ(info->GetFileExtensions(128, text, &n), S_OK);
  EXPECT_STREQ(text, L".qln");
  EXPECT_EQ(info->GetMimeTypes(128, text, &n), S_OK);
  EXPECT_STREQ(text, L"image/x-quillborn-qln");
  GUID formats[4] = {};
  EXPECT_EQ(info->GetPixelFormats(4, formats, &n), S_OK);
  ASSERT_EQ(n, 1u);
  EXPECT_TRUE(formats[0] == GUID_WICPixelFormat24bppBGR);
}

// Found by container format, as a client that knows the format does.
TEST_F(PictureTest, QueryCapabilityLeavesTheStreamWhereItWas) {
  const Painting p = SmallPainting(plugin_);
  Bytes foreign = p.doc;
  foreign[5] = 'X';
  for (const Bytes* doc : {&p.doc, static_cast<const Bytes*>(&foreign)}) {
    SCOPED_TRACE(doc == &p.doc ? "document" : "foreign bytes");
    Com<IWICBitmapDecoder> decoder;
    HRESULT hr = factory_->CreateDecoder(kContainerFormat, nullptr, decoder.put());
    ASSERT_EQ(hr, S_OK) << Hex(hr);
    Com<IWICStream> stream;
    ASSERT_EQ(MemoryStream(*doc, stream), S_OK);
    LARGE_INTEGER at{};
    at.QuadPart = 5;
    ASSERT_EQ(stream->Seek(at, STREAM_SEEK_SET, nullptr), S_OK);
    DWORD capability = 0xDEAD;
    EXPECT_EQ(decoder->QueryCapability(stream.get(), &capability), S_OK);
    const DWORD all = WICBitmapDecoderCapabilityCanDecodeAllImages;
    EXPECT_EQ(capability & all, doc == &p.doc ? all : 0u);
    LARGE_INTEGER zero{};
    ULARGE_INTEGER now{};
    ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_CUR, &now), S_OK);
    EXPECT_EQ(now.QuadPart, 5u);

    // Before Initialize there is nothing to give; after it, no second one.
    UINT count = 0;
    EXPECT_EQ(decoder->GetFrameCount(&count), WINCODEC_ERR_NOTINITIALIZED);
    Com<IWICBitmapSource> thumbnail;
    EXPECT_EQ(decoder->GetThumbnail(thumbnail.put()), WINCODEC_ERR_NOTINITIALIZED);
    hr = decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand);
    if (doc == &p.doc) {
      EXPECT_EQ(hr, S_OK) << Hex(hr);
      EXPECT_EQ(decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand), WINCODEC_ERR_WRONGSTATE);
    } else {
      // The plug-in reads the first four bytes only; the decoder holds to
      // the whole magic, as the factory's pattern does.
      EXPECT_EQ(hr, WINCODEC_ERR_UNKNOWNIMAGEFORMAT) << Hex(hr);
    }
  }
}

}  // namespace
}  // namespace oxlun::wic_test
