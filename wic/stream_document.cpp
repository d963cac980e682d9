#include "wic/stream_document.h"

#include <wincodec.h>

#include <new>

namespace oxlun::wic {
namespace {

// The service's limits, and no document larger than the process could still
// hold: a 32-bit process has far less than the service allows.
Limits DocumentLimits() {
  Limits limits = DefaultLimits();
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status) && status.ullAvailVirtual < limits.maxDocumentBytes) {
    limits.maxDocumentBytes = status.ullAvailVirtual;
  }
  return limits;
}

}  // namespace

StreamDocument::StreamDocument() : service_(source_, DocumentLimits()) {}

HRESULT StreamDocument::Open(IStream* stream, StreamDocument** out) {
  if (stream == nullptr || out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  auto* document = new (std::nothrow) StreamDocument;
  if (document == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = document->source_.Open(stream);
  if (SUCCEEDED(hr)) hr = document->ReadHeader();
  if (FAILED(hr)) {
    document->Release();
    return hr;
  }
  *out = document;
  return S_OK;
}

HRESULT StreamDocument::ReadHeader() {
  DocumentHeader header;
  const ResultCode code = service_.ReadHeader(header);
  // A read that failed says nothing of what the stream holds.
  if (code != ResultCode::kSuccess && code != ResultCode::kCorruptData &&
      code != ResultCode::kNotSupported) {
    return ToHresult(code, source_.failure());
  }
  // The factory's pattern is the whole magic; the header needs less of it.
  if (!IsDocument(source_.firstBytes())) return WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
  if (code != ResultCode::kSuccess) return ToHresult(code);
  width_ = header.width;
  height_ = header.height;
  return S_OK;
}

HRESULT StreamDocument::ReadPreview(BgrRows& rows, PictureSize& size) {
  return Use(
      [&](PictureService& service) {
        ResultCode code = service.ReadPreviewSize(size);
        if (code != ResultCode::kSuccess) return code;
        if (!rows.Allocate(size.width, size.height)) return ResultCode::kOutOfMemory;
        return service.Paint(PictureChoice{PictureKind::kPreview, size.width, size.height},
                             rows.rows());
      },
      true);
}

}  // namespace oxlun::wic
