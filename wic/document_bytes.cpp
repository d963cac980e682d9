#include "wic/document_bytes.h"

#include <wincodec.h>

#include <cstdint>
#include <new>

#include "document/document_view.h"
#include "plugin/exports.h"
#include "wic/hresults.h"

namespace oxlun::wic {
namespace {

constexpr std::uint64_t kLargestDocument = oxlun::DocumentBytes::kLargest;
constexpr ULONG kReadChunk = 1u << 20;

// What the process could still hold, whatever the memory it may get.
std::uint64_t FreeAddressSpace() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullAvailVirtual : kLargestDocument;
}

}  // namespace

HRESULT DocumentBytes::ReadBytes(IStream* stream, std::size_t total) {
  // The buffer grows with what arrives, up to the size reported, so a
  // stream that claims gigabytes it doesn't hold costs nothing.
  while (bytes_.size() < total) {
    const std::size_t left = total - bytes_.size();
    const ULONG want = left < kReadChunk ? static_cast<ULONG>(left) : kReadChunk;
    if (!bytes_.Reserve(want, total)) return E_OUTOFMEMORY;
    ULONG got = 0;
    HRESULT hr = stream->Read(bytes_.end(), want, &got);
    if (FAILED(hr)) return hr;
    // A stream that ends before the size it reported, or hands back more than
    // was asked for, lies about itself.
    if (got == 0 || got > want) return WINCODEC_ERR_BADIMAGE;
    bytes_.Commit(got);
  }
  return S_OK;
}

HRESULT DocumentBytes::Read(IStream* stream, DocumentBytes** out) {
  if (stream == nullptr || out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  STATSTG stat{};
  HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  const std::uint64_t total = stat.cbSize.QuadPart;
  if (total > kLargestDocument || total > FreeAddressSpace()) return E_OUTOFMEMORY;
  LARGE_INTEGER start{};
  hr = stream->Seek(start, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) return hr;

  auto* document = new (std::nothrow) DocumentBytes;
  if (document == nullptr) return E_OUTOFMEMORY;
  hr = document->ReadBytes(stream, static_cast<std::size_t>(total));
  if (FAILED(hr)) {
    document->Release();
    return hr;
  }
  // So does one that goes on past it.
  std::uint8_t beyond = 0;
  ULONG got = 0;
  if (SUCCEEDED(stream->Read(&beyond, 1, &got)) && got != 0) {
    document->Release();
    return WINCODEC_ERR_BADIMAGE;
  }

  // The plug-in looks at the first four bytes only; the decoder answers for
  // what the factory's pattern matches, the whole magic.
  if (!HasFullMagic(DocumentView{ByteSpan(document->bytes(), document->size())})) {
    document->Release();
    return WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
  }
  PictureInfo info;
  const std::int32_t code =
      GetPictureInfo(document->bytes_.chars(), document->bytes_.length(), 1, &info);
  if (code != 0) {
    document->Release();
    return ToHresult(code);
  }
  document->width_ = static_cast<std::uint32_t>(info.width);
  document->height_ = static_cast<std::uint32_t>(info.height);
  *out = document;
  return S_OK;
}

}  // namespace oxlun::wic
