// The WIC codec against the plug-in of the same bitness, in one process under
// Wine: the whole frame's CopyPixels against GetPicture of the same document,
// from memory and from the file; the thumbnail the stored preview answers,
// with the bytes it read; and the peak memory of each whole read, each in a
// fresh process of its own.
//
//   wic_benchmark DOCUMENT [RUNS]         the figures (RUNS pairs, default 7)
//   wic_benchmark --peak wic|plugin DOCUMENT   one whole read (run by the above)
//
// The codec is the one beside this program, registered into the prefix
// first; the plug-in is OXLUN.spi or OXLUN.sph beside it.
#include <windows.h>
#include <psapi.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plugin/exports.h"
#include "tests/wic/test_stream.h"
#include "wic/codec_ids.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using oxlun::wic_test::TestStream;

#if defined(_WIN64)
constexpr const char* kPlugin = "OXLUN.sph";
constexpr int kBits = 64;
#else
constexpr const char* kPlugin = "OXLUN.spi";
constexpr int kBits = 32;
#endif
// An odd count makes the median one measured run instead of the mean of two. The RUNS argument has
// no effect on it.
constexpr int kThumbnailRuns = 31;

std::string Beside(const char* name) {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, n);
  return folder.substr(0, folder.find_last_of("\\/") + 1) + name;
}

// Exits at once without releasing COM objects. The code shown is an HRESULT, the plug-in's own
// return code, or 0 where the caller has none.
[[noreturn]] void Fail(const char* what, HRESULT hr = S_OK) {
  std::fprintf(stderr, "wic_benchmark: %s (0x%08lX)\n", what, static_cast<unsigned long>(hr));
  std::exit(1);
}

// Stops only on failure codes, so S_FALSE passes, which CoInitializeEx returns when COM is already
// initialised on the thread.
void Check(HRESULT hr, const char* what) {
  if (FAILED(hr)) Fail(what, hr);
}

// Seconds on the performance counter. The frequency is fixed while the system runs, so it is asked
// for once, before the first counter value is taken and hence outside any timed span.
double Now() {
  static const double frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / frequency;
}

struct Spread {
  double median, min, max;
};

// Takes a copy, so sorting leaves the caller's run order alone. The values must not be empty. An
// even count averages the middle two: 1, 2, 4, 9 gives (2 + 4) / 2 = 3.
Spread Summarise(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

void Print(const char* name, const std::vector<double>& seconds) {
  const Spread s = Summarise(seconds);
  std::printf("  %-44s median %8.2f ms  (min %8.2f, max %8.2f, %zu runs)\n", name, s.median * 1e3,
              s.min * 1e3, s.max * 1e3, seconds.size());
}

struct Plugin {
  HMODULE module = nullptr;
  // The type comes from the declaration in exports.h, calling convention included, so a changed
  // signature shows up at compile time. The module is never unloaded, which keeps this pointer
  // valid until exit.
  decltype(&::GetPicture) getPicture = nullptr;
};

Plugin LoadPlugin() {
  Plugin p;
  p.module = LoadLibraryA(Beside(kPlugin).c_str());
  if (p.module == nullptr) Fail("cannot load the plug-in");
  p.getPicture = reinterpret_cast<decltype(p.getPicture)>(
      reinterpret_cast<void*>(GetProcAddress(p.module, "GetPicture")));
  if (p.getPicture == nullptr) Fail("the plug-in has no GetPicture");
  return p;
}

// GetPicture from memory (flag 1) or from the file (flag 0); the host frees.
void PluginPicture(const Plugin& plugin, const std::string& path, const Bytes& doc, bool fromFile) {
  HLOCAL header = nullptr, bits = nullptr;
  const std::int32_t code =
      fromFile ? plugin.getPicture(path.c_str(), 0, 0, &header, &bits, nullptr, 0)
               : plugin.getPicture(reinterpret_cast<const char*>(doc.data()),
                                   static_cast<OxlunLength>(doc.size()), 1, &header, &bits, nullptr, 0);
  if (code != 0) Fail("GetPicture failed", code);
  // The frees lie inside the span main times, just as CopyWholeFrame's free of its buffer does on
  // the WIC side.
  LocalFree(header);
  LocalFree(bits);
}

// The codec of this build, and only it, answers for .qln in the prefix.
void RegisterCodec() {
  // Must run before any decoder is asked for. The --peak processes do not register anything
  // themselves and rely on main having done it.
  HMODULE codec = LoadLibraryA(Beside("OXLUNCodec.dll").c_str());
  if (codec == nullptr) Fail("cannot load OXLUNCodec.dll");
  auto registerServer = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
      reinterpret_cast<void*>(GetProcAddress(codec, "DllRegisterServer")));
  if (registerServer == nullptr) Fail("OXLUNCodec.dll has no DllRegisterServer");
  Check(registerServer(), "DllRegisterServer");
}

// Needs COM initialised on the calling thread. The caller owns the reference and has to release it
// before CoUninitialize.
IWICImagingFactory* Factory() {
  IWICImagingFactory* factory = nullptr;
  Check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                         reinterpret_cast<void**>(&factory)),
        "no imaging factory");
  return factory;
}

// What a client does for the whole picture: a buffer of its own, one
// CopyPixels of the whole frame.
void CopyWholeFrame(IWICBitmapDecoder* decoder) {
  IWICBitmapFrameDecode* frame = nullptr;
  Check(decoder->GetFrame(0, &frame), "GetFrame");
  UINT width = 0, height = 0;
  Check(frame->GetSize(&width, &height), "GetSize");
  // Three bytes a pixel with no row padding: a width of 5 gives 15. This relies on the frame being
  // 24-bit, as the pixel format is not queried.
  const UINT stride = width * 3;
  // malloc leaves the memory unwritten, so neither the time nor the peak includes a clearing pass,
  // which a std::vector would add.
  auto* pixels = static_cast<BYTE*>(std::malloc(std::size_t{stride} * height));
  if (pixels == nullptr) Fail("no memory for the picture");
  Check(frame->CopyPixels(nullptr, stride, stride * height, pixels), "CopyPixels");
  std::free(pixels);
  frame->Release();
}

// Covers everything from creating the decoder to releasing it, so opening the document counts in
// the time. With fromFile set, doc is not touched and may be empty.
void WicPicture(IWICImagingFactory* factory, const std::wstring& path, const Bytes& doc, bool fromFile) {
  IWICBitmapDecoder* decoder = nullptr;
  IWICStream* stream = nullptr;
  if (fromFile) {
    Check(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                             WICDecodeMetadataCacheOnDemand, &decoder),
          "CreateDecoderFromFilename");
  } else {
    Check(factory->CreateStream(&stream), "CreateStream");
    // The stream reads straight from doc without copying it, so doc must stay alive and unchanged
    // until the stream is released.
    Check(stream->InitializeFromMemory(const_cast<BYTE*>(doc.data()), static_cast<DWORD>(doc.size())),
          "InitializeFromMemory");
    Check(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder),
          "CreateDecoderFromStream");
  }
  CopyWholeFrame(decoder);
  decoder->Release();
  // Null when reading from the file. Otherwise it goes after the decoder that reads from it.
  if (stream != nullptr) stream->Release();
}

// The thumbnail as a shell asks for it, on a stream that counts its reads.
std::uint64_t Thumbnail(IWICImagingFactory* factory, const Bytes& doc) {
  // A new stream for each call, so its count covers one thumbnail. It is a local object, so the
  // decoder has to be released before this function returns.
  TestStream stream(doc);
  IWICBitmapDecoder* decoder = nullptr;
  Check(factory->CreateDecoderFromStream(&stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder),
        "CreateDecoderFromStream");
  IWICBitmapSource* thumbnail = nullptr;
  Check(decoder->GetThumbnail(&thumbnail), "GetThumbnail");
  UINT width = 0, height = 0;
  Check(thumbnail->GetSize(&width, &height), "the thumbnail's GetSize");
  std::vector<BYTE> pixels(std::size_t{width} * 3 * height);
  Check(thumbnail->CopyPixels(nullptr, width * 3, static_cast<UINT>(pixels.size()), pixels.data()),
        "the thumbnail's CopyPixels");
  thumbnail->Release();
  decoder->Release();
  return stream.bytesRead;
}

// The highest working set since the process began, which never falls again. A second read in the
// same process could therefore hide below the first one's peak. Gives 0 if the query fails.
std::size_t PeakWorkingSet() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)
             ? counters.PeakWorkingSetSize
             : 0;
}

// One whole read in this fresh process, its peak before and after printed.
int MeasurePeak(const char* way, const std::string& path) {
  const std::wstring wide(path.begin(), path.end());
  if (std::strcmp(way, "plugin") == 0) {
    const Plugin plugin = LoadPlugin();
    // Taken after the plug-in is loaded, so loading the module is not counted as growth.
    const std::size_t before = PeakWorkingSet();
    PluginPicture(plugin, path, {}, true);
    // PeakGrowth parses these two numbers from the start of standard output, so nothing may be
    // printed before them.
    std::printf("%zu %zu\n", before, PeakWorkingSet());
    return 0;
  }
  // Any word other than "plugin" takes this WIC route.
  Check(CoInitializeEx(nullptr, COINIT_MULTITHREADED), "CoInitializeEx");
  IWICImagingFactory* factory = Factory();
  // The codec loaded and the factory's decoder list read before the peak is taken.
  IWICBitmapDecoder* warm = nullptr;
  Check(factory->CreateDecoder(oxlun::wic::kContainerFormat, nullptr, &warm), "CreateDecoder");
  warm->Release();
  const std::size_t before = PeakWorkingSet();
  WicPicture(factory, wide, {}, true);
  std::printf("%zu %zu\n", before, PeakWorkingSet());
  factory->Release();
  CoUninitialize();
  return 0;
}

// Runs this program again for one whole read; its growth in bytes.
double PeakGrowth(const char* way, const std::string& path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, &inherit, 0)) Fail("CreatePipe");
  // The pipe was created with both ends inheritable; the child needs only the write end, so the
  // read end is taken back.
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  // The quotes keep a path with spaces in one argument, so the child sees argc == 4, which is what
  // main tests for.
  std::string command = "\"" + Beside("wic_benchmark.exe") + "\" --peak " + way + " \"" + path + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    Fail("CreateProcess");
  }
  // ReadFile reports the end only once every write handle is closed. If this copy stayed open, the
  // loop below would wait forever after the child had exited.
  CloseHandle(write);
  char text[128] = {};
  DWORD got = 0, total = 0;
  // A pipe may deliver the text in pieces, so reading goes on until it ends. At most 127 bytes are
  // taken, which leaves the last zero as terminator for sscanf.
  while (total < sizeof text - 1 && ReadFile(read, text + total, sizeof text - 1 - total, &got, nullptr) &&
         got != 0) {
    total += got;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  CloseHandle(read);
  unsigned long long before = 0, after = 0;
  // The exit code is not looked at: a child that stopped in Fail has printed no numbers, and its
  // message has already gone to the shared standard error.
  if (std::sscanf(text, "%llu %llu", &before, &after) != 2) Fail("the measuring process failed");
  return static_cast<double>(after - before);
}

}  // namespace

int main(int argc, char** argv) {
  // Branches off before the document is read or the codec registered, so neither adds to the
  // child's peak.
  if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) return MeasurePeak(argv[2], argv[3]);
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: wic_benchmark DOCUMENT [RUNS]\n");
    return 2;
  }
  const std::string path = argv[1];
  const std::wstring widePath(path.begin(), path.end());
  // atoi gives 0 for text that is no number, and max lifts that to 1, so Summarise never receives
  // an empty list.
  const int runs = argc == 3 ? std::max(1, std::atoi(argv[2])) : 7;
  std::ifstream in(path, std::ios::binary);
  const Bytes doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (doc.empty()) Fail("cannot read the document");

  Check(CoInitializeEx(nullptr, COINIT_MULTITHREADED), "CoInitializeEx");
  RegisterCodec();
  const Plugin plugin = LoadPlugin();
  IWICImagingFactory* factory = Factory();
  // The size is needed for the heading and for the memory estimates at the end. This decode also
  // runs untimed ahead of the first measured pair.
  UINT width = 0, height = 0;
  {
    IWICBitmapDecoder* decoder = nullptr;
    Check(factory->CreateDecoderFromFilename(widePath.c_str(), nullptr, GENERIC_READ,
                                             WICDecodeMetadataCacheOnDemand, &decoder),
          "CreateDecoderFromFilename");
    IWICBitmapFrameDecode* frame = nullptr;
    Check(decoder->GetFrame(0, &frame), "GetFrame");
    Check(frame->GetSize(&width, &height), "GetSize");
    frame->Release();
    decoder->Release();
  }
  std::printf("%d-bit, %s: %u x %u, %zu bytes\n", kBits, path.c_str(), width, height, doc.size());

  // In turn, call by call, so whatever else the machine does weighs on both.
  for (bool fromFile : {false, true}) {
    std::vector<double> pictures, frames, ratios;
    for (int i = 0; i < runs; ++i) {
      double t = Now();
      PluginPicture(plugin, path, doc, fromFile);
      pictures.push_back(Now() - t);
      t = Now();
      WicPicture(factory, widePath, doc, fromFile);
      frames.push_back(Now() - t);
      // Each ratio pairs two neighbouring calls, so a slow spell that hits both largely cancels:
      // 60 ms over 50 ms gives 1.2.
      ratios.push_back(frames.back() / pictures.back());
    }
    std::printf("%s:\n", fromFile ? "from the file" : "from memory");
    Print(fromFile ? "GetPicture (file name)" : "GetPicture (memory)", pictures);
    Print(fromFile ? "WIC CopyPixels (CreateDecoderFromFilename)" : "WIC CopyPixels (memory IWICStream)",
          frames);
    const Spread r = Summarise(ratios);
    std::printf("  ratio WIC / GetPicture, run by run: median %.3f (min %.3f, max %.3f); "
                "fastest over fastest %.3f\n",
                r.median, r.min, r.max, Summarise(frames).min / Summarise(pictures).min);
  }

  std::vector<double> thumbnails;
  std::uint64_t bytesRead = 0;
  for (int i = 0; i < kThumbnailRuns; ++i) {
    const double t = Now();
    // Overwritten rather than added up, so the figure printed is that of the last run.
    bytesRead = Thumbnail(factory, doc);
    thumbnails.push_back(Now() - t);
  }
  std::printf("thumbnail (the stored preview, on a counting IStream):\n");
  Print("CreateDecoderFromStream + GetThumbnail + copy", thumbnails);
  std::printf("  read %llu bytes (%.2f%% of the document)\n", static_cast<unsigned long long>(bytesRead),
              100.0 * static_cast<double>(bytesRead) / static_cast<double>(doc.size()));
  factory->Release();
  CoUninitialize();

  // Fresh processes, so each peak is that read's alone.
  const double mib = 1024.0 * 1024.0;
  // Four bytes a pixel plus 16. Converting to double first keeps the product from wrapping in 32
  // bits.
  const double scratch = static_cast<double>(width) * height * 4 + 16;
  const double picture = static_cast<double>(width) * 3 * height;
  // Bitmap rows are padded to a multiple of four bytes: a width of 5 needs 15, and (15 + 3) / 4 *
  // 4 gives 16. The WIC picture above has no such padding.
  const double bits = static_cast<double>((width * 3 + 3) / 4 * 4) * height;
  const double document = static_cast<double>(doc.size());
  const double wic = PeakGrowth("wic", path);
  const double plug = PeakGrowth("plugin", path);
  std::printf("peak memory of one whole read from the file, above the process's before it:\n");
  // The ratio sets the measured growth against the buffers a read is expected to hold; above 1
  // means memory beyond them.
  std::printf("  WIC        %7.1f MiB; document %.1f + scratch %.1f + the caller's picture %.1f = %.1f MiB; "
              "ratio %.3f\n",
              wic / mib, document / mib, scratch / mib, picture / mib, (document + scratch + picture) / mib,
              wic / (document + scratch + picture));
  std::printf("  GetPicture %7.1f MiB; file %.1f + scratch %.1f + bits %.1f = %.1f MiB; ratio %.3f\n",
              plug / mib, document / mib, scratch / mib, bits / mib, (document + scratch + bits) / mib,
              plug / (document + scratch + bits));
  return 0;
}
