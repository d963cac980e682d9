#include "wic/document_bytes.h"

#include <wincodec.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "plugin/exports.h"
#include "wic/hresults.h"

namespace oxlun::wic {
namespace {

// The exports take the length as a signed pointer-sized value.
constexpr std::uint64_t kLargestDocument = static_cast<std::uint64_t>(INTPTR_MAX);
constexpr ULONG kReadChunk = 1u << 20;

}  // namespace

DocumentBytes::~DocumentBytes() { std::free(bytes_); }

HRESULT DocumentBytes::Read(IStream* stream, DocumentBytes** out) {
  if (stream == nullptr || out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  STATSTG stat{};
  HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  const std::uint64_t total = stat.cbSize.QuadPart;
  if (total > kLargestDocument) return E_OUTOFMEMORY;
  LARGE_INTEGER start{};
  hr = stream->Seek(start, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) return hr;

  auto* document = new (std::nothrow) DocumentBytes;
  if (document == nullptr) return E_OUTOFMEMORY;
  document->size_ = static_cast<std::size_t>(total);
  document->bytes_ = static_cast<std::uint8_t*>(std::malloc(total == 0 ? 1 : document->size_));
  if (document->bytes_ == nullptr) {
    document->Release();
    return E_OUTOFMEMORY;
  }
  std::size_t done = 0;
  while (done < document->size_) {
    const std::size_t left = document->size_ - done;
    const ULONG want = left < kReadChunk ? static_cast<ULONG>(left) : kReadChunk;
    ULONG got = 0;
    hr = stream->Read(document->bytes_ + done, want, &got);
    // A stream that ends before the size it reported, or hands back more than
    // was asked for, lies about itself.
    if (SUCCEEDED(hr) && (got == 0 || got > want)) hr = WINCODEC_ERR_BADIMAGE;
    if (FAILED(hr)) {
      document->Release();
      return hr;
    }
    done += got;
  }
  // So does one that goes on past it.
  std::uint8_t beyond = 0;
  ULONG got = 0;
  if (SUCCEEDED(stream->Read(&beyond, 1, &got)) && got != 0) {
    document->Release();
    return WINCODEC_ERR_BADIMAGE;
  }

  PictureInfo info;
  const std::int32_t code = GetPictureInfo(reinterpret_cast<const char*>(document->bytes_),
                                           static_cast<OxlunLength>(document->size_), 1, &info);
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
