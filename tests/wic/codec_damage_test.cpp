// What a thumbnailer meets in a folder: documents cut short or damaged,
// files that aren't documents, streams that lie about their size, and
// documents that claim the largest pictures. Each gives an HRESULT; none
// crashes, gives a partial picture or touches gigabytes.
#include <gtest/gtest.h>
#include <windows.h>
#include <wincodec.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "builder/painting.h"
#include "tests/cases/large_cases.h"
#include "tests/cases/truncation_cases.h"
#include "tests/wic/wic_client.h"
#include "tests/wine/working_set.h"

namespace oxlun::wic_test {
namespace {

using DamageTest = WicTest;

TEST_F(DamageTest, CutAtEveryLength) {
  const cases::TruncationSweep sweep;
  const Bytes& whole = sweep.document();
  // The last round is the whole document. The loop stops at the first failing length, so one fault
  // isn't reported again for every longer cut.
  for (std::size_t size = 0; size <= whole.size() && !HasFailure(); ++size) {
    SCOPED_TRACE("first " + std::to_string(size) + " bytes");
    ExpectSameAsPlugin(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)), nullptr);
  }
}

TEST_F(DamageTest, DamagedBytes) {
  const builder::PaintingOptions options{.width = 24, .height = 16, .layers = 3, .previewMax = 8};
  const Bytes doc = builder::BuildDocument(builder::MakePainting(options));
  // Every fifth byte is tried, to keep the number of runs down while still reaching all parts of
  // the document.
  for (std::size_t at = 0; at < doc.size() && !HasFailure(); at += 5) {
    // One mask changes the lowest bit, the other all eight: 0x18 becomes 0x19, then 0xE7.
    for (std::uint8_t flip : {0x01, 0xFF}) {
      SCOPED_TRACE("byte " + std::to_string(at) + " ^ " + std::to_string(flip));
      // A fresh copy each time, so that damage never adds up.
      Bytes damaged = doc;
      damaged[at] ^= flip;
      ExpectSameAsPlugin(damaged, nullptr);
    }
  }
}

TEST_F(DamageTest, ForeignFiles) {
  const char* texts[] = {"", "Q", "QUILDO", "QUIL", "QUILDOX not a painting at all, only words",
                         "<?xml version=\"1.0\"?><svg/>", "QUILDOC"};
  host::TempFolder folder;
  for (const char* text : texts) {
    SCOPED_TRACE(std::string("\"") + text + "\"");
    // strlen leaves out the terminating null, so the first text gives an empty image and an empty
    // file.
    const Bytes bytes(text, text + std::strlen(text));
    ExpectSameAsPlugin(bytes, nullptr);
    // The same name serves every text; each write replaces the file before it.
    const host::HostPath path = folder.File(L"foreign.qln");
    ASSERT_TRUE(host::WriteHostFile(path, bytes));
    ExpectSameAsPlugin(bytes, &path);
  }
  ExpectSameAsPlugin(builder::NoiseBytes(300, 5), nullptr);
}

// A stream that isn't what it says, found out by the first call that reads
// far enough: its size and the header by the decoder's making, a read that
// fails by whichever picture reads that far, a length that isn't the truth
// by the frame, which reads to the end.
TEST_F(DamageTest, StreamsThatLieAboutTheirSize) {
  const builder::PaintingOptions options{.width = 20, .height = 10, .layers = 2, .previewMax = 8};
  const Bytes doc = builder::BuildDocument(builder::MakePainting(options));
  // The undamaged picture, which every case expected to give pixels is compared with. If the
  // plugin failed here the comparison would mean nothing, hence the assertion below.
  const PluginPicture want = FromPlugin(plugin_, doc, false);
  ASSERT_EQ(want.code, 0);
  const std::uint64_t size = doc.size();
  // Bytes after the document's end, which no picture needs.
  Bytes padded = doc;
  padded.resize(doc.size() + 16, 0);
  // What the stream claims and where it fails, then the result expected from each stage: making
  // the decoder, the thumbnail, the frame's pixels. Where created isn't S_OK there is no decoder,
  // and the other two results go unchecked.
  struct Case {
    const char* name;
    std::uint64_t claimed;
    HRESULT stat;
    // SIZE_MAX stands for a stream whose reads don't fail.
    std::size_t failAfter;
    // A wrong length shows only in pixels, as the thumbnail needs no more than the start of the
    // stream. A claim of 2^32 bytes doesn't fit a 32-bit size, so there it fails at once; a 64-bit
    // process accepts it and finds the early end when the frame is read.
    HRESULT created, thumbnail, pixels;
  } lies[] = {
      {"the truth", size, S_OK, SIZE_MAX, S_OK, S_OK, S_OK},
      {"ends 100 bytes before its size", size + 100, S_OK, SIZE_MAX, S_OK, S_OK, WINCODEC_ERR_BADIMAGE},
      {"goes on past its size", size - 1, S_OK, SIZE_MAX, S_OK, S_OK, WINCODEC_ERR_BADIMAGE},
      {"goes on past its size and the document", size + 1, S_OK, SIZE_MAX, S_OK, S_OK,
       WINCODEC_ERR_BADIMAGE},
      {"claims 2^62 bytes", std::uint64_t{1} << 62, S_OK, SIZE_MAX, E_OUTOFMEMORY, S_OK, S_OK},
      {"claims more than a 32-bit process can hold", std::uint64_t{1} << 32, S_OK, SIZE_MAX,
       sizeof(void*) == 4 ? E_OUTOFMEMORY : S_OK, S_OK, WINCODEC_ERR_BADIMAGE},
      {"has no size", size, STG_E_INVALIDFUNCTION, SIZE_MAX, STG_E_INVALIDFUNCTION, S_OK, S_OK},
      {"fails to read within the header", size, S_OK, 10, STG_E_READFAULT, S_OK, S_OK},
      {"fails to read within the preview", size, S_OK, 40, S_OK, STG_E_READFAULT, STG_E_READFAULT},
      {"fails to read half way", size, S_OK, doc.size() / 2, S_OK, S_OK, STG_E_READFAULT},
  };
  for (const Case& c : lies) {
    SCOPED_TRACE(c.name);
    // A claim above the true size gets the padded bytes: with size + 1, the stream still has 15
    // bytes beyond its claim.
    TestStream stream(c.claimed > size ? padded : doc, c.claimed);
    stream.statResult = c.stat;
    stream.failReadsAfter = c.failAfter;
    // Measured anew for each case, since earlier ones may have raised the peak.
    const host::WorkingSet before = host::MeasureWorkingSet();
    {
      // The inner scope releases the decoder, thumbnail and frame before the stream's references
      // are counted; one reference left is the test's own.
      Com<IWICBitmapDecoder> decoder;
      const HRESULT created = factory_->CreateDecoderFromStream(&stream, nullptr,
                                                                WICDecodeMetadataCacheOnDemand, decoder.put());
      EXPECT_EQ(created, c.created) << Hex(created);
      EXPECT_EQ(decoder.get() != nullptr, c.created == S_OK);
      if (decoder) {
        Com<IWICBitmapSource> thumbnail;
        // Asked for before the frame, so that it is answered before anything has read the stream
        // to its end.
        const HRESULT hr = decoder->GetThumbnail(thumbnail.put());
        EXPECT_EQ(hr, c.thumbnail) << Hex(hr);
        Com<IWICBitmapFrameDecode> frame;
        // The frame is handed out even when its pixels can't be read; the failure belongs to the
        // copy.
        ASSERT_EQ(decoder->GetFrame(0, frame.put()), S_OK);
        // Twice: the second answer is the first one's.
        for (int i = 0; i < 2; ++i) {
          Bytes rows;
          UINT width = 0, height = 0;
          const HRESULT copied = ReadAll(frame.get(), rows, width, height);
          EXPECT_EQ(copied, c.pixels) << Hex(copied);
          if (c.pixels == S_OK) EXPECT_EQ(rows, want.rows);
        }
      }
    }
    EXPECT_EQ(stream.References(), 1) << "the stream is still held";
    // Measured against the bytes the stream really has, not against its claim.
    EXPECT_LE(stream.furthest, c.claimed > size ? padded.size() : doc.size());
    const host::WorkingSet after = host::MeasureWorkingSet();
    // The peak also shows memory already freed, so a buffer of the claimed size, once touched,
    // can't go unnoticed.
    EXPECT_LT(after.peak, before.peak + 16 * host::kMiB);
  }
}

struct LargeClaim {
  const char* name;
  Bytes bytes;
  UINT width, height;
};

// 65535 is the most a 16-bit side can hold. At three bytes per pixel, a square of that side needs
// about 12 GiB of rows.
std::vector<LargeClaim> LargeClaims() {
  std::vector<LargeClaim> claims;
  claims.push_back({"65535 x 65535 with a 65535 x 65535 preview",
                    builder::BuildDocument(cases::HugePreviewClaim(65535)), 65535, 65535});
  claims.push_back({"65535 x 65535 with 65535 tiny layers",
                    builder::BuildDocument(cases::TinyLayers(65535, 0)), 65535, 65535});
  // 178,008,964 pixels.
  claims.push_back({"just over the pixel limit", builder::BuildDocument(cases::HugePreviewClaim(13342)),
                    13342, 13342});
  return claims;
}

TEST_F(DamageTest, LargestClaimsRefusedWithoutTouchingGigabytes) {
  // Built before the first measurement, so that the cost of building them isn't counted as growth.
  const std::vector<LargeClaim> claims = LargeClaims();
  host::TempFolder folder;
  const host::WorkingSet before = host::MeasureWorkingSet();
  // With a peak of zero the limits below would prove nothing.
  ASSERT_GT(before.peak, 0u) << "no peak working set reported";
  for (const LargeClaim& claim : claims) {
    SCOPED_TRACE(claim.name);
    const host::HostPath path = folder.File(L"large.qln");
    ASSERT_TRUE(host::WriteHostFile(path, claim.bytes));
    for (bool fromFile : {false, true}) {
      SCOPED_TRACE(fromFile ? "file name" : "stream");
      Com<IWICBitmapDecoder> decoder;
      HRESULT hr = fromFile ? DecodeFile(path, decoder) : DecodeMemory(claim.bytes, decoder);
      // Opening succeeds and the frame reports the claimed size; only the pixels are refused.
      ASSERT_EQ(hr, S_OK) << Hex(hr);
      Com<IWICBitmapFrameDecode> frame;
      ASSERT_EQ(decoder->GetFrame(0, frame.put()), S_OK);
      UINT width = 0, height = 0;
      EXPECT_EQ(frame->GetSize(&width, &height), S_OK);
      EXPECT_EQ(width, claim.width);
      EXPECT_EQ(height, claim.height);
      // A single pixel is asked for, so the refusal must come from the size of the whole picture
      // and not of the rectangle.
      const WICRect corner = {0, 0, 1, 1};
      // The sevens are a marker: a refused copy must leave the caller's buffer as it was.
      BYTE pixel[3] = {7, 7, 7};
      // Twice: a refusal is remembered, not worked out again.
      for (int i = 0; i < 2; ++i) {
        hr = frame->CopyPixels(&corner, 3, 3, pixel);
        EXPECT_EQ(hr, WINCODEC_ERR_IMAGESIZEOUTOFRANGE) << Hex(hr);
      }
      EXPECT_EQ(pixel[0], 7);
      Com<IWICBitmapSource> thumbnail;
      hr = decoder->GetThumbnail(thumbnail.put());
      // Which of the two codes comes back may differ between the documents, but none may give a
      // thumbnail.
      EXPECT_TRUE(hr == WINCODEC_ERR_BADIMAGE || hr == WINCODEC_ERR_CODECNOTHUMBNAIL) << Hex(hr);
    }
  }
  const host::WorkingSet after = host::MeasureWorkingSet();
  // Guards the unsigned subtraction, which would wrap to a huge number if the second peak were
  // lower.
  const std::size_t growth = after.peak > before.peak ? after.peak - before.peak : 0;
  std::printf("peak working set %zu KiB; %zu KiB more after the large claims\n", before.peak / 1024,
              growth / 1024);
  // One allowance for all six decodes, three documents each opened two ways.
  EXPECT_LT(growth, 64 * host::kMiB);
  // Checks the measurement itself: touching 100 MiB must raise the peak by at least 96, with 4 MiB
  // of slack. A counter that didn't move would let the growth check pass whatever the codec did.
  EXPECT_GE(host::PeakAfterTouching(after, 100 * host::kMiB), after.peak + 96 * host::kMiB);
}

}  // namespace
}  // namespace oxlun::wic_test
