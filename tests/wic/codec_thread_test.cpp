// The codec is free-threaded: decoders on many threads at once, one frame
// shared by several threads, and the DLL unloadable only once nothing of
// it is alive.
#include <gtest/gtest.h>
#include <windows.h>
#include <wincodec.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "tests/cases/concurrency_cases.h"
#include "tests/wic/wic_client.h"
#include "tests/wine/run_together.h"

namespace oxlun::wic_test {
namespace {

// What one decode gave: the HRESULTs and the pixels of frame and thumbnail.
struct Decoded {
  HRESULT created = E_FAIL, pixels = E_FAIL, thumbnail = E_FAIL;
  Bytes rows, thumbnailRows;
  bool operator==(const Decoded&) const = default;
};

// Runs on any thread; this host's gtest asserts on the main thread only.
Decoded DecodeOnce(IWICImagingFactory* factory, const std::wstring& path) {
  Decoded d;
  Com<IWICBitmapDecoder> decoder;
  d.created = factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                 WICDecodeMetadataCacheOnDemand, decoder.put());
  if (FAILED(d.created)) return d;
  Com<IWICBitmapFrameDecode> frame;
  UINT width = 0, height = 0;
  d.pixels = decoder->GetFrame(0, frame.put());
  if (SUCCEEDED(d.pixels)) d.pixels = ReadAll(frame.get(), d.rows, width, height);
  Com<IWICBitmapSource> thumbnail;
  d.thumbnail = decoder->GetThumbnail(thumbnail.put());
  if (SUCCEEDED(d.thumbnail)) d.thumbnail = ReadAll(thumbnail.get(), d.thumbnailRows, width, height);
  return d;
}

class ThreadTest : public WicTest {};

TEST_F(ThreadTest, DecodersOnEightThreadsAtOnce) {
  host::TempFolder folder;
  std::vector<std::wstring> paths;
  std::vector<cases::ThreadedDocument> docs = cases::SharedDocuments();
  for (int t = 0; t < cases::kThreads; ++t) docs.push_back(cases::OwnDocument(t));
  for (const cases::ThreadedDocument& doc : docs) {
    const host::HostPath path = folder.File(std::wstring(doc.name.begin(), doc.name.end()));
    ASSERT_TRUE(host::WriteHostFile(path, doc.bytes));
    paths.push_back(path.wide());
  }
  // One thread first; what the plug-in says is checked elsewhere.
  std::vector<Decoded> alone;
  for (const std::wstring& path : paths) alone.push_back(DecodeOnce(factory_.get(), path));
  EXPECT_EQ(alone[1].pixels, WINCODEC_ERR_BADIMAGE);
  EXPECT_EQ(alone[2].thumbnail, WINCODEC_ERR_CODECNOTHUMBNAIL);
  EXPECT_EQ(alone[0].pixels, S_OK);

  const std::size_t shared = cases::SharedDocuments().size();
  std::vector<std::vector<Decoded>> got(cases::kThreads);
  std::vector<std::function<void()>> bodies;
  for (int t = 0; t < cases::kThreads; ++t) {
    bodies.push_back([&, t] {
      // Each thread joins the process's multithreaded apartment and uses its
      // own factory as well as the shared one.
      if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return;
      Com<IWICImagingFactory> own;
      if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IWICImagingFactory, own.put_void()))) {
        for (int round = 0; round < cases::kRounds; ++round) {
          for (std::size_t d = 0; d < shared; ++d) {
            got[t].push_back(DecodeOnce(round % 2 == 0 ? own.get() : factory_.get(), paths[d]));
          }
          got[t].push_back(DecodeOnce(own.get(), paths[shared + static_cast<std::size_t>(t)]));
        }
      }
      own.Reset();
      CoUninitialize();
    });
  }
  ASSERT_TRUE(host::RunTogether(std::move(bodies)));
  for (int t = 0; t < cases::kThreads; ++t) {
    ASSERT_EQ(got[t].size(), static_cast<std::size_t>(cases::kRounds) * (shared + 1)) << "thread " << t;
    for (std::size_t i = 0; i < got[t].size(); ++i) {
      const std::size_t d = i % (shared + 1) < shared ? i % (shared + 1) : shared + static_cast<std::size_t>(t);
      EXPECT_TRUE(got[t][i] == alone[d]) << "thread " << t << ", " << docs[d].name;
    }
  }
}

// Eight threads ask one fresh frame for a band of rows each: the composite
// is made once and every band matches the plug-in's picture.
TEST_F(ThreadTest, OneFrameSharedByEightThreads) {
  const cases::ThreadedDocument doc = cases::SharedDocuments()[0];
  const PluginPicture want = FromPlugin(plugin_, doc.bytes, false);
  ASSERT_EQ(want.code, 0);
  Com<IWICBitmapDecoder> decoder;
  ASSERT_EQ(DecodeMemory(doc.bytes, decoder), S_OK);
  Com<IWICBitmapFrameDecode> frame;
  ASSERT_EQ(decoder->GetFrame(0, frame.put()), S_OK);
  const UINT stride = want.width * 3;
  Bytes rows(want.rows.size(), 0);
  std::vector<HRESULT> results(cases::kThreads, E_FAIL);
  std::vector<std::function<void()>> bodies;
  for (int t = 0; t < cases::kThreads; ++t) {
    bodies.push_back([&, t] {
      const UINT first = want.height * static_cast<UINT>(t) / cases::kThreads;
      const UINT last = want.height * static_cast<UINT>(t + 1) / cases::kThreads;
      const WICRect band = {0, static_cast<INT>(first), static_cast<INT>(want.width),
                            static_cast<INT>(last - first)};
      results[static_cast<std::size_t>(t)] =
          frame->CopyPixels(&band, stride, stride * (last - first), rows.data() + first * stride);
    });
  }
  ASSERT_TRUE(host::RunTogether(std::move(bodies)));
  for (HRESULT hr : results) EXPECT_EQ(hr, S_OK) << Hex(hr);
  EXPECT_EQ(rows, want.rows);
}

// COM asks the DLL whether it may be unloaded: never while a decoder, a
// frame or a thumbnail of it is alive.
TEST_F(ThreadTest, UnloadableOnlyWhenNothingIsAlive) {
  const cases::ThreadedDocument doc = cases::SharedDocuments()[0];
  Com<IWICBitmapDecoder> decoder;
  ASSERT_EQ(DecodeMemory(doc.bytes, decoder), S_OK);
  HMODULE codec = GetModuleHandleW(L"OXLUNCodec.dll");
  ASSERT_NE(codec, nullptr) << "the factory did not load OXLUNCodec.dll";
  auto canUnload = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
      reinterpret_cast<void*>(GetProcAddress(codec, "DllCanUnloadNow")));
  ASSERT_NE(canUnload, nullptr);
  Com<IWICBitmapFrameDecode> frame;
  ASSERT_EQ(decoder->GetFrame(0, frame.put()), S_OK);
  Com<IWICBitmapSource> thumbnail;
  ASSERT_EQ(decoder->GetThumbnail(thumbnail.put()), S_OK);
  EXPECT_EQ(canUnload(), S_FALSE);
  decoder.Reset();
  EXPECT_EQ(canUnload(), S_FALSE) << "the frame is alive";
  frame.Reset();
  EXPECT_EQ(canUnload(), S_FALSE) << "the thumbnail is alive";
  thumbnail.Reset();
  EXPECT_EQ(canUnload(), S_OK);
}

}  // namespace
}  // namespace oxlun::wic_test
